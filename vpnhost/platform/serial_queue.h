#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace vpnhost {

// One worker thread that runs submitted tasks strictly in submission order. The daemon keeps
// every change of tunnel state on one of these so no two changes ever interleave.
class SerialQueue {
public:
    using Task = std::function<void()>;

    explicit SerialQueue(std::string label);
    // Runs the tasks already submitted, then ends the worker.
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    // Runs the task on the queue and waits for it; must not be called from the queue itself.
    void sync(const Task& task);
    bool isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }
    const std::string& label() const;

    struct State;  // shared with the worker thread

private:
    std::shared_ptr<State> state_;
    std::thread worker_;
};

}  // namespace vpnhost
