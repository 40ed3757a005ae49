// The settings of one D-Wave sampling request (quantum and hybrid) and the
// timing records of the two D-Wave clients.
#pragma once

#include <boost/bimap.hpp>

#include <cctype>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "client/accessor.hpp"

namespace libkavit::client::dwave {

// Holds the optional settings of a sampling request and the timing figures of its answer. The two
// enumerations are tied to their texts by two-way tables, which EnumFromText and EnumText search
// in opposite directions. A parameter is a private optional field plus a public accessor bound to
// it, some with a check that throws std::invalid_argument. Copying a parameter object copies the
// fields and leaves the accessors alone, so they stay bound to the object they belong to.
enum sapi_SolverParameterAnswerMode : std::int32_t { SAPI_ANSWER_MODE_HISTOGRAM = 0, SAPI_ANSWER_MODE_RAW = 1 };
enum sapi_Postprocess : std::int32_t {
  SAPI_POSTPROCESS_NONE = 0,
  SAPI_POSTPROCESS_SAMPLING = 1,
  SAPI_POSTPROCESS_OPTIMIZATION = 2
};

// The left view is searched by number and the right one by text. Both sides are unique: inserting
// a number or a text that is already there changes nothing.
template <class E>
using TextTable = boost::bimap<E, std::string>;

// Built on the first call and shared afterwards; the language makes that first initialisation
// thread-safe, and the const reference keeps callers from changing it.
inline const TextTable<sapi_SolverParameterAnswerMode>& AnswerModeTexts() {
  static const TextTable<sapi_SolverParameterAnswerMode> table = [] {
    TextTable<sapi_SolverParameterAnswerMode> t;
    t.insert({SAPI_ANSWER_MODE_HISTOGRAM, "histogram"});
    t.insert({SAPI_ANSWER_MODE_RAW, "raw"});
    return t;
  }();
  return table;
}

inline const TextTable<sapi_Postprocess>& PostprocessTexts() {
  static const TextTable<sapi_Postprocess> table = [] {
    TextTable<sapi_Postprocess> t;
    t.insert({SAPI_POSTPROCESS_NONE, ""});
    t.insert({SAPI_POSTPROCESS_SAMPLING, "sampling"});
    t.insert({SAPI_POSTPROCESS_OPTIMIZATION, "optimization"});
    return t;
  }();
  return table;
}

// The number of a text, looked up lower-cased (classic locale, nothing
// trimmed).
template <class E>
E EnumFromText(const TextTable<E>& table, std::string text) {
  // The cast to unsigned char is needed because tolower is undefined for negative values other
  // than EOF, which a plain char above 127 can be. The text was taken by value, so the caller's
  // string keeps its case: "Raw" is looked up as "raw".
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto it = table.right.find(text);
  // An unknown text is an error, not a fallback to some default mode; EnumText treats a number
  // missing from the table the same way.
  if (it == table.right.end()) throw std::out_of_range("bimap<>: invalid key");
  return it->second;
}

// The reference points into the table, so it lasts as long as the table does; for the two static
// tables above that is until the program ends.
template <class E>
const std::string& EnumText(const TextTable<E>& table, E value) {
  const auto it = table.left.find(value);
  if (it == table.left.end()) throw std::out_of_range("bimap<>: invalid key");
  return it->second;
}

namespace parameter_checks {
// The returned check keeps only the pointer to the message, so pass a string literal or something
// else that outlives the check. Zero is refused and 1 is the smallest value accepted.
inline auto Positive(const char* message) {
  return [message](int v) {
    if (v <= 0) throw std::invalid_argument(message);
  };
}
// The cast to unsigned covers both ends of the range in one comparison: -1 becomes 4294967295 and
// is refused, while with a limit of 3 the values 0, 1 and 2 pass.
template <class E>
auto Below(std::uint32_t limit, const char* message) {
  return [limit, message](E v) {
    if (static_cast<std::uint32_t>(v) >= limit) throw std::invalid_argument(message);
  };
}
}  // namespace parameter_checks

// Nineteen optional sampling parameters; each set one becomes a keyword
// argument of the sampler call under its own name.
class QuantumSolverParametersOcean {
 public:
  using Schedule = std::vector<std::vector<double>>;
  using State = std::vector<std::pair<int, int>>;

  // Has to be spelled out, since declaring a copy constructor suppresses the implicit default
  // constructor.
  QuantumSolverParametersOcean() = default;
  // The member initialisers run first, so the accessors are already bound to this object's fields
  // when the assignment fills in the values. A defaulted copy would take over the other object's
  // accessors instead.
  QuantumSolverParametersOcean(const QuantumSolverParametersOcean& o) { *this = o; }
  // Lists the value fields by hand and leaves out the accessors on purpose. A newly added
  // parameter needs its line here as well, or copies of the object silently lose it. Values go
  // from field to field, without passing through the setters' checks.
  QuantumSolverParametersOcean& operator=(const QuantumSolverParametersOcean& o) {
    annealing_time_value = o.annealing_time_value;
    answer_mode_value = o.answer_mode_value;
    auto_scale_value = o.auto_scale_value;
    beta_value = o.beta_value;
    chains_value = o.chains_value;
    max_answers_value = o.max_answers_value;
    num_reads_value = o.num_reads_value;
    num_spin_reversal_transforms_value = o.num_spin_reversal_transforms_value;
    postprocess_value = o.postprocess_value;
    programming_thermalization_value = o.programming_thermalization_value;
    readout_thermalization_value = o.readout_thermalization_value;
    anneal_offsets_value = o.anneal_offsets_value;
    anneal_schedule_value = o.anneal_schedule_value;
    initial_state_value = o.initial_state_value;
    reinitialize_state_value = o.reinitialize_state_value;
    flux_biases_value = o.flux_biases_value;
    flux_drift_compensation_value = o.flux_drift_compensation_value;
    reduce_intersample_correlation_value = o.reduce_intersample_correlation_value;
    h_gain_schedule_value = o.h_gain_schedule_value;
    return *this;
  }

 private:
  // The fields stand before the accessors because members are initialised in declaration order:
  // each field exists by the time an accessor is bound to it. An empty optional means the
  // parameter was not set, which differs from a set value of 0 or false.
  std::optional<int> annealing_time_value;
  std::optional<sapi_SolverParameterAnswerMode> answer_mode_value;
  std::optional<bool> auto_scale_value;
  std::optional<double> beta_value;
  std::optional<std::vector<std::vector<int>>> chains_value;
  std::optional<int> max_answers_value;
  std::optional<int> num_reads_value;
  std::optional<int> num_spin_reversal_transforms_value;
  std::optional<sapi_Postprocess> postprocess_value;
  std::optional<int> programming_thermalization_value;
  std::optional<int> readout_thermalization_value;
  std::optional<std::vector<double>> anneal_offsets_value;
  std::optional<Schedule> anneal_schedule_value;
  std::optional<State> initial_state_value;
  std::optional<bool> reinitialize_state_value;
  std::optional<std::vector<double>> flux_biases_value;
  std::optional<bool> flux_drift_compensation_value;
  std::optional<bool> reduce_intersample_correlation_value;
  std::optional<Schedule> h_gain_schedule_value;

 public:
  OptionalAccessor<int> annealing_time =
      BindOptionalAccessor(annealing_time_value, parameter_checks::Positive("annealing_time must be > 0"));
  // The limit is one past the highest enumerator, here SAPI_ANSWER_MODE_RAW = 1. A new mode needs
  // a higher limit and a row in AnswerModeTexts.
  OptionalAccessor<sapi_SolverParameterAnswerMode> answer_mode = BindOptionalAccessor(
      answer_mode_value, parameter_checks::Below<sapi_SolverParameterAnswerMode>(2, "answer_mode is out of range"));
  OptionalAccessor<bool> auto_scale = BindOptionalAccessor(auto_scale_value);
  // Written as a negated comparison so that NaN, for which every ordering test is false, is
  // refused together with zero and negative numbers.
  OptionalAccessor<double> beta = BindOptionalAccessor(beta_value, [](double v) {
    if (!(v > 0.0)) throw std::invalid_argument("beta must be > 0.0");
  });
  // Bound without a check, as are the other lists, the schedules and the flags: this class sets no
  // rule for their contents.
  OptionalAccessor<std::vector<std::vector<int>>> chains = BindOptionalAccessor(chains_value);
  OptionalAccessor<int> max_answers =
      BindOptionalAccessor(max_answers_value, parameter_checks::Positive("max_answers must be > 0"));
  OptionalAccessor<int> num_reads =
      BindOptionalAccessor(num_reads_value, parameter_checks::Positive("num_reads must be > 0"));
  OptionalAccessor<int> num_spin_reversal_transforms = BindOptionalAccessor(
      num_spin_reversal_transforms_value, parameter_checks::Positive("num_spin_reversal_transforms must be > 0"));
  // Admits 0 to 2, matching the three enumerators; keep it in step with PostprocessTexts.
  OptionalAccessor<sapi_Postprocess> postprocess = BindOptionalAccessor(
      postprocess_value, parameter_checks::Below<sapi_Postprocess>(3, "postprocess is out of range"));
  OptionalAccessor<int> programming_thermalization = BindOptionalAccessor(
      programming_thermalization_value, parameter_checks::Positive("programming_thermalization must be > 0"));
  OptionalAccessor<int> readout_thermalization = BindOptionalAccessor(
      readout_thermalization_value, parameter_checks::Positive("readout_thermalization must be > 0"));
  OptionalAccessor<std::vector<double>> anneal_offsets = BindOptionalAccessor(anneal_offsets_value);
  OptionalAccessor<Schedule> anneal_schedule = BindOptionalAccessor(anneal_schedule_value);
  OptionalAccessor<State> initial_state = BindOptionalAccessor(initial_state_value);
  OptionalAccessor<bool> reinitialize_state = BindOptionalAccessor(reinitialize_state_value);
  OptionalAccessor<std::vector<double>> flux_biases = BindOptionalAccessor(flux_biases_value);
  OptionalAccessor<bool> flux_drift_compensation = BindOptionalAccessor(flux_drift_compensation_value);
  OptionalAccessor<bool> reduce_intersample_correlation = BindOptionalAccessor(reduce_intersample_correlation_value);
  OptionalAccessor<Schedule> h_gain_schedule = BindOptionalAccessor(h_gain_schedule_value);
};

// The one setting of a hybrid sampling request: the time limit in seconds.
class LeapHybridSolverParameters {
 public:
  LeapHybridSolverParameters() = default;
  // time_limit is left out of the initialiser list, so its own member initialiser runs and binds
  // it to the new object's field.
  LeapHybridSolverParameters(const LeapHybridSolverParameters& o) : time_limit_value(o.time_limit_value) {}
  LeapHybridSolverParameters& operator=(const LeapHybridSolverParameters& o) {
    time_limit_value = o.time_limit_value;
    return *this;
  }

 private:
  std::optional<double> time_limit_value;

 public:
  // Fractions of a second such as 0.5 pass; zero, negative numbers and NaN do not.
  OptionalAccessor<double> time_limit = BindOptionalAccessor(time_limit_value, [](double v) {
    if (!(v > 0.0)) throw std::invalid_argument("time_limit must be > 0");
  });
};

// Microseconds, as D-Wave reports them; all 0 without a timing report.
struct DWaveTiming {
  // The client's AnnealingTimeMs divides this by 1000, so 15000 is shown as 15 ms.
  double qpu_access_time = 0;
  double qpu_programming_time = 0;
  double qpu_sampling_time = 0;
  double qpu_anneal_time_per_sample = 0;
  double qpu_readout_time_per_sample = 0;
  double qpu_delay_time_per_sample = 0;
  double total_post_processing_time = 0;
  double post_processing_overhead_time = 0;
  double qpu_access_overhead_time = 0;
};

// Microseconds; a field whose key the answer lacks stays 0.
struct HybridTiming {
  // Whole microseconds; AnnealingTimeMs converts to double before dividing, so 1500 gives 1.5 ms
  // and not 1.
  std::int64_t run_time = 0;
  std::int64_t charge_time = 0;
  std::int64_t qpu_access_time = 0;
};

}  // namespace libkavit::client::dwave
