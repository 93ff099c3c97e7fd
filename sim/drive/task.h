// A minimal coroutine task, so that the drive's DOS can be written as the sequential program
// that a real drive runs (wait for a line, hold it, send a bit) while the scheduler resumes it at
// the virtual time its wait ends. A task starts when awaited and resumes its awaiter when done.
#pragma once

#include <coroutine>
#include <exception>
#include <utility>

namespace sim {

template <typename T>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::suspend_always initial_suspend() noexcept { return {}; }
  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      auto c = h.promise().continuation;
      return c ? c : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() { std::terminate(); }
};

}  // namespace detail

// What every task holds: its coroutine, started when awaited.
template <typename Promise>
class TaskHandle {
 public:
  TaskHandle(TaskHandle&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  TaskHandle& operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
      if (h_) h_.destroy();
      h_ = std::exchange(other.h_, {});
    }
    return *this;
  }
  ~TaskHandle() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
    h_.promise().continuation = awaiting;
    return h_;
  }
  std::coroutine_handle<Promise> handle() const { return h_; }

 protected:
  explicit TaskHandle(std::coroutine_handle<Promise> h) : h_(h) {}
  std::coroutine_handle<Promise> h_;
};

template <typename T>
struct TaskPromise : detail::PromiseBase {
  T value{};
  Task<T> get_return_object();
  void return_value(T v) { value = std::move(v); }
};

template <>
struct TaskPromise<void> : detail::PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
};

template <typename T>
class Task : public TaskHandle<TaskPromise<T>> {
 public:
  using promise_type = TaskPromise<T>;
  explicit Task(std::coroutine_handle<promise_type> h) : TaskHandle<promise_type>(h) {}
  T await_resume() { return std::move(this->h_.promise().value); }
};

template <>
class Task<void> : public TaskHandle<TaskPromise<void>> {
 public:
  using promise_type = TaskPromise<void>;
  explicit Task(std::coroutine_handle<promise_type> h) : TaskHandle<promise_type>(h) {}
  void await_resume() {}
};

template <typename T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}

inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}

}  // namespace sim
