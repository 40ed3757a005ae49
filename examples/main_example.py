import corvane

print(f"corvane {corvane.__version__}")
