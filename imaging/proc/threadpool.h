// A small pool of worker threads started and joined inside one operation.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class TIEThread {
 public:
  virtual ~TIEThread() = default;
  virtual void Execute() = 0;
};

class TIEThreadPool {
 public:
  TIEThreadPool() = default;
  ~TIEThreadPool();
  TIEThreadPool(const TIEThreadPool&) = delete;
  TIEThreadPool& operator=(const TIEThreadPool&) = delete;

  // Starts the worker at once. When the system refuses a thread the worker runs here instead.
  void Add(std::unique_ptr<TIEThread> worker);
  // Blocks until every worker has finished, then frees them. onNotify runs on this thread each time
  // a worker calls Notify(), so handlers that must stay on the caller's thread (progress) can.
  void WaitForAll(const std::function<void()>& onNotify = {});
  // Called by workers to wake WaitForAll.
  void Notify();

 private:
  struct TSlot {
    std::unique_ptr<TIEThread> worker;
    std::thread thread;
  };
  std::vector<TSlot> slots_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int running_ = 0;
  bool notified_ = false;
};
