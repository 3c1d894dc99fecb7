/*
 * Runs each added worker on its own thread at once and lets one caller wait for them all. running_
 * and notified_ are shared under mutex_, and WaitForAll wakes on either, calls onNotify with the
 * lock released, then joins and frees every worker. slots_ has no lock, so Add and WaitForAll
 * belong to the owning thread.
 */
#include "imaging/proc/threadpool.h"

#include <system_error>

TIEThreadPool::~TIEThreadPool() { WaitForAll(); }

void TIEThreadPool::Add(std::unique_ptr<TIEThread> worker) {
  TIEThread* w = worker.get();
  slots_.push_back(TSlot{std::move(worker), {}});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  auto body = [this, w] {
    try {
      w->Execute();
    } catch (...) {
      // Workers report their own failures; nothing may escape a thread.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    cv_.notify_all();
  };
  try {
    slots_.back().thread = std::thread(body);
  } catch (const std::system_error&) {
    // A worker whose thread cannot start runs here, so running_ still drops back.
    body();
  }
}

void TIEThreadPool::Notify() {
  std::lock_guard<std::mutex> lock(mutex_);
  notified_ = true;
  cv_.notify_all();
}

void TIEThreadPool::WaitForAll(const std::function<void()>& onNotify) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_ > 0) {
      cv_.wait(lock, [this] { return running_ == 0 || notified_; });
      if (notified_) {
        notified_ = false;
        if (onNotify) {
          lock.unlock();
          onNotify();
          lock.lock();
        }
      }
    }
  }
  for (auto& s : slots_)
    if (s.thread.joinable()) s.thread.join();
  slots_.clear();
  if (onNotify) onNotify();
}
