#include "compiler/compile_stack.h"

#include <exception>

#if __has_include(<pthread.h>)
#include <pthread.h>
#define TAVIK_HAVE_PTHREAD 1
#endif

namespace tavik::compiler {

namespace {

std::uintptr_t Frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

StackGuard::StackGuard(std::size_t budget) {
  const std::uintptr_t here = Frame();
  limit_ = here > budget ? here - budget : 0;
}

bool StackGuard::Exhausted() const { return Frame() < limit_; }

#if TAVIK_HAVE_PTHREAD
namespace {

struct Job {
  const std::function<void(std::size_t)>* work;
  std::size_t budget;
  std::exception_ptr failure;
};

// On a thread RunWithStack started: the lowest address its budget reaches
// (kStackReserve above the end of the stack); 0 on any other thread.
thread_local std::uintptr_t tBudgetFloor = 0;

void* RunJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  const std::uintptr_t top = Frame();
  tBudgetFloor = top > job->budget ? top - job->budget : 0;
  try {
    (*job->work)(job->budget);
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

void RunWithStack(std::size_t size, const std::function<void(std::size_t budget)>& work) {
  const std::size_t budget = size - kStackReserve;
  if (tBudgetFloor != 0) {
    // Starting a thread costs more than most compilations; this stack will do.
    const std::uintptr_t here = Frame();
    if (here > tBudgetFloor && here - tBudgetFloor >= budget) {
      work(budget);
      return;
    }
  }
  Job job{&work, budget, nullptr};
  pthread_attr_t attr;
  bool started = false;
  pthread_t thread;
  if (pthread_attr_init(&attr) == 0) {
    started = pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(&thread, &attr, RunJob, &job) == 0;
    pthread_attr_destroy(&attr);
  }
  if (!started) {
    work(kCallerStackBudget);
    return;
  }
  pthread_join(thread, nullptr);
  if (job.failure) std::rethrow_exception(job.failure);
}
#else
void RunWithStack(std::size_t, const std::function<void(std::size_t budget)>& work) { work(kCallerStackBudget); }
#endif

}  // namespace tavik::compiler
