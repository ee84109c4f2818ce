#include "platform/serial_queue.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

#include "platform/thread_name.h"

namespace vpnhost {

// Shared with the worker so that a queue released from one of its own tasks can finish safely.
struct SerialQueue::State {
    std::string label;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> tasks;
    bool stopping = false;
};

namespace {

void workerLoop(const std::shared_ptr<SerialQueue::State>& state) {
    setCurrentThreadName(state->label);
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->wake.wait(lock, [&] { return state->stopping || !state->tasks.empty(); });
        if (state->tasks.empty()) return;
        SerialQueue::Task task = std::move(state->tasks.front());
        state->tasks.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // release captures outside the lock: they may own other queues
        lock.lock();
    }
}

}  // namespace

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
    state_->label = std::move(label);
    worker_ = std::thread([state = state_] { workerLoop(state); });
}

SerialQueue::~SerialQueue() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_one();
    // Joining from the worker itself would wait forever; it ends on its own after this task.
    if (isCurrent()) {
        worker_.detach();
    } else {
        worker_.join();
    }
}

const std::string& SerialQueue::label() const { return state_->label; }

void SerialQueue::async(Task task) {
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
    }
    state_->wake.notify_one();
}

void SerialQueue::sync(const Task& task) {
    std::promise<void> done;
    async([&] {
        task();
        done.set_value();
    });
    done.get_future().wait();
}

}  // namespace vpnhost
