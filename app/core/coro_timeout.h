#pragma once

#include <QCoroSignal>
#include <QCoroTask>
#include <QObject>
#include <chrono>
#include <exception>
#include <memory>
#include <optional>

namespace talvoren {

// Signals that a coroutine running on its own has ended.
class CompletionRelay : public QObject {
    Q_OBJECT
signals:
    void finished();
};

namespace detail {

template <typename T>
struct TimedState {
    CompletionRelay relay;
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
};

// Parameters, not lambda captures: the frame must own everything while the task runs on.
template <typename T>
QCoro::Task<void> runTimed(QCoro::Task<T> task, std::shared_ptr<TimedState<T>> state) {
    try {
        state->value.emplace(co_await task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    emit state->relay.finished();
}

struct TimedVoidState {
    CompletionRelay relay;
    std::exception_ptr error;
    bool done = false;
};

inline QCoro::Task<void> runTimedVoid(QCoro::Task<void> task, std::shared_ptr<TimedVoidState> state) {
    try {
        co_await task;
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
    emit state->relay.finished();
}

}  // namespace detail

// The same for a task without a result: true when it finished in time.
inline QCoro::Task<bool> withTimeout(QCoro::Task<void> task, std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::TimedVoidState>();
    detail::runTimedVoid(std::move(task), state);
    if (!state->done) co_await qCoro(&state->relay, &CompletionRelay::finished, limit);
    if (!state->done) co_return false;
    if (state->error) std::rethrow_exception(state->error);
    co_return true;
}

// Waits at most `limit` for the task: its result, none when the time ran out (the task goes on
// and its late result is dropped), or its exception.
template <typename T>
QCoro::Task<std::optional<T>> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit) {
    auto state = std::make_shared<detail::TimedState<T>>();
    detail::runTimed<T>(std::move(task), state);
    if (!state->done) co_await qCoro(&state->relay, &CompletionRelay::finished, limit);
    if (!state->done) co_return std::nullopt;
    if (state->error) std::rethrow_exception(state->error);
    co_return std::move(state->value);
}

}  // namespace talvoren
