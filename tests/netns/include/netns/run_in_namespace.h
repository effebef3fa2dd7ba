// Running code of the test process inside a network namespace.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

namespace quillscan::netns {

namespace detail {
void RunOnNamespaceThread(const std::string& namespaceName, const std::function<void()>& body);
}  // namespace detail

// Runs `body` on a new thread that has entered the network namespace
// `namespaceName` (setns), waits for it and returns its result; an exception
// from `body` is rethrown here. Threads that `body` starts inherit the
// namespace and keep it after RunInNamespace returns, and so do sockets and
// capture handles opened in it, whichever thread uses them later. The
// calling thread's own namespace never changes. Throws std::runtime_error
// when the namespace cannot be entered.
template <typename Body>
std::invoke_result_t<Body&> RunInNamespace(const std::string& namespaceName, Body&& body) {
    using Result = std::invoke_result_t<Body&>;
    if constexpr (std::is_void_v<Result>) {
        detail::RunOnNamespaceThread(namespaceName, [&body] { body(); });
    } else {
        std::optional<Result> result;
        detail::RunOnNamespaceThread(namespaceName, [&body, &result] { result.emplace(body()); });
        return std::move(*result);
    }
}

}  // namespace quillscan::netns
