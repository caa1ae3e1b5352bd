#include "compiler/compile_stack.h"

#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#if __has_include(<pthread.h>)
#include <pthread.h>
#define TAVIK_HAVE_PTHREAD 1
#endif
#if defined(__GLIBC__) && defined(__linux__)
#include <sys/auxv.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#endif

namespace tavik::compiler {

namespace {

std::uintptr_t Frame() { return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0)); }

}  // namespace

StackGuard::StackGuard(std::size_t budget, bool retry) : retry_(retry) {
  const std::uintptr_t here = Frame();
  limit_ = here > budget ? here - budget : 0;
}

bool StackGuard::Exhausted() const { return Frame() < limit_; }

#if TAVIK_HAVE_PTHREAD
namespace {

// On a thread that runs RunWithStack's work: the lowest address its budget
// reaches (kStackReserve above the end of the stack); 0 on any other thread.
thread_local std::uintptr_t tBudgetFloor = 0;

// What a worker thread and the thread that made it share. The worker holds
// it too, so that a worker left to end on its own outlives its maker.
struct WorkerState {
  explicit WorkerState(std::size_t b) : budget(b) {}
  const std::size_t budget;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  const std::function<void(std::size_t)>* job = nullptr;
  std::exception_ptr failure;
  bool quit = false;
};

// A thread with a stack of one size that runs work for the thread that made
// it and waits for the next, for as long as that thread lives: making a
// large stack costs far more than most compilations, so it is made once.
// EndStackThreads ends it and waits for its end. One still there when its
// maker ends is only told to end and detached: a thread's own teardown may
// not wait for another (on Windows it runs under the loader lock, which the
// other's end needs too).
class StackWorker {
 public:
  explicit StackWorker(std::size_t size) : state_(std::make_shared<WorkerState>(size - kStackReserve)) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return;
    auto* handover = new std::shared_ptr<WorkerState>(state_);
    started_ = pthread_attr_setstacksize(&attr, size) == 0 && pthread_create(&thread_, &attr, &Main, handover) == 0;
    if (!started_) delete handover;
    pthread_attr_destroy(&attr);
  }

  ~StackWorker() { End(false); }

  // Tells the thread to end once its work is done; with `wait`, waits for
  // that, else lets it end on its own.
  void End(bool wait) {
    if (!started_) return;
    started_ = false;
    {
      const std::lock_guard<std::mutex> lock(state_->mutex);
      state_->quit = true;
    }
    state_->wake.notify_all();
    if (wait) {
      pthread_join(thread_, nullptr);
    } else {
      pthread_detach(thread_);
    }
  }

  StackWorker(const StackWorker&) = delete;
  StackWorker& operator=(const StackWorker&) = delete;

  bool started() const { return started_; }

  // Runs `work` on this thread and waits for it; passes on what it throws.
  void Run(const std::function<void(std::size_t)>& work) {
    WorkerState& s = *state_;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.job = &work;
    s.wake.notify_all();
    s.done.wait(lock, [&s] { return s.job == nullptr; });
    if (s.failure) std::rethrow_exception(std::exchange(s.failure, nullptr));
  }

 private:
  static void* Main(void* handover) {
    const std::shared_ptr<WorkerState> state = std::move(*static_cast<std::shared_ptr<WorkerState>*>(handover));
    delete static_cast<std::shared_ptr<WorkerState>*>(handover);
    Loop(*state);
    // A translation on this stack may have made a larger one of its own.
    EndStackThreads();
    return nullptr;
  }

  static void Loop(WorkerState& s) {
    const std::uintptr_t top = Frame();
    tBudgetFloor = top > s.budget ? top - s.budget : 0;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
      s.wake.wait(lock, [&s] { return s.job != nullptr || s.quit; });
      if (s.job == nullptr) return;
      const std::function<void(std::size_t)>* job = s.job;
      lock.unlock();
      std::exception_ptr failure;
      try {
        (*job)(s.budget);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      s.failure = failure;
      s.job = nullptr;
      s.done.notify_all();
    }
  }

  std::shared_ptr<WorkerState> state_;
  pthread_t thread_{};
  bool started_ = false;
};

using WorkerMap = std::map<std::size_t, std::unique_ptr<StackWorker>>;

// Workers a thread left behind without EndStackThreads are told to end as it
// ends, and not waited for.
void AbandonWorkers(void* workers) { delete static_cast<WorkerMap*>(workers); }

// Where each thread keeps its workers; nullptr when the system has no room
// for the key. Not a thread_local object: with MinGW, the destructor of one
// can run after the thread's thread-local storage is freed, and read what
// another thread has put there since.
const pthread_key_t* WorkersKey() {
  static pthread_key_t key{};
  static const bool made = pthread_key_create(&key, &AbandonWorkers) == 0;
  return made ? &key : nullptr;
}

// The calling thread's workers, one per stack size (the compiler's and the
// translator's); nullptr when they cannot be kept.
WorkerMap* Workers() {
  const pthread_key_t* key = WorkersKey();
  if (key == nullptr) return nullptr;
  auto* workers = static_cast<WorkerMap*>(pthread_getspecific(*key));
  if (workers != nullptr) return workers;
  auto made = std::make_unique<WorkerMap>();
  if (pthread_setspecific(*key, made.get()) != 0) return nullptr;
  return made.release();
}

}  // namespace

#if defined(__GLIBC__) && defined(__linux__)
namespace {

// The lowest address the main thread's stack may grow to, as the C library
// finds it, without the reading of /proc/self/maps by which it finds it
// (a good part of a short run): the end of the stack's mapping less its
// size limit. The mapping ends just above the program's path, the first
// thing the kernel put on it; 0 when that is not known or the limit is
// too large to be sure no other mapping comes first.
std::uintptr_t MainStackLow() {
  if (::getpid() != ::gettid()) return 0;
  const auto* path = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  rlimit limit{};
  const long page = ::sysconf(_SC_PAGESIZE);
  if (path == nullptr || page <= 0 || ::getrlimit(RLIMIT_STACK, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > (rlim_t{1} << 30))
    return 0;
  const auto pageSize = static_cast<std::uintptr_t>(page);
  const std::uintptr_t end =
      (reinterpret_cast<std::uintptr_t>(path) + std::strlen(path) + 1 + sizeof(void*) + pageSize - 1) & ~(pageSize - 1);
  const auto size = static_cast<std::uintptr_t>(limit.rlim_cur);
  // Only where the caller's frame is on that stretch, as it is when the
  // kernel laid the stack out as described.
  const std::uintptr_t here = Frame();
  return end > size && here < end && here > end - size ? end - size : 0;
}

}  // namespace
#endif

std::size_t FreeStack() {
  // The lowest address of this thread's stack, looked up once per thread.
  thread_local const std::uintptr_t low = [] {
    std::uintptr_t address = 0;
#if defined(__GLIBC__) && defined(__linux__)
    address = MainStackLow();
    if (address != 0) return address;
#endif
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* stack = nullptr;
      std::size_t size = 0;
      if (pthread_attr_getstack(&attr, &stack, &size) == 0) address = reinterpret_cast<std::uintptr_t>(stack);
      pthread_attr_destroy(&attr);
    }
#endif
    return address;
  }();
  const std::uintptr_t here = Frame();
  return low != 0 && here > low ? here - low : 0;
}

void RunWithStack(std::size_t size, const std::function<void(std::size_t budget)>& work) {
  const std::size_t budget = size - kStackReserve;
  if (tBudgetFloor != 0) {
    // Already on such a stack, with enough of it free: no other thread needed.
    const std::uintptr_t here = Frame();
    if (here > tBudgetFloor && here - tBudgetFloor >= budget) {
      work(budget);
      return;
    }
  }
  WorkerMap* workers = Workers();
  if (workers == nullptr) {
    work(kCallerStackBudget);
    return;
  }
  std::unique_ptr<StackWorker>& worker = (*workers)[size];
  if (!worker) worker = std::make_unique<StackWorker>(size);
  if (!worker->started()) {
    worker.reset();  // tried again next time
    work(kCallerStackBudget);
    return;
  }
  worker->Run(work);
}

void EndStackThreads() noexcept {
  const pthread_key_t* key = WorkersKey();
  if (key == nullptr) return;
  auto* workers = static_cast<WorkerMap*>(pthread_getspecific(*key));
  if (workers == nullptr) return;
  pthread_setspecific(*key, nullptr);
  for (auto& [size, worker] : *workers) worker->End(true);
  delete workers;
}
#else
std::size_t FreeStack() { return 0; }

void EndStackThreads() noexcept {}

void RunWithStack(std::size_t, const std::function<void(std::size_t budget)>& work) { work(kCallerStackBudget); }
#endif

}  // namespace tavik::compiler
