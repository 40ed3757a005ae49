// Runs a check in a forked child of the test process, for what a child
// inherits from the threads of its parent. The child has a few seconds: a
// lock it finds taken for good ends it by SIGALRM instead of hanging the
// suite.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// 0 when `check` returned true in the child, 1 when it returned false, -1
// when the child did not exit by itself (a deadlock ended by the alarm).
inline int InForkedChild(const std::function<bool()>& check, unsigned seconds = 5) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(seconds);
    ::_exit(check() ? 0 : 1);
  }
  if (pid < 0) return -2;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
