// The renderer's one way of giving up: a message for the user and an exit code
// (2 for a request it will not carry out, 1 for a file it cannot read or write,
// 130 for an interruption).
#pragma once

#include <string>

namespace qrvrender {

struct Failure {
    std::string message;
    int code;
};

[[noreturn]] inline void fail(const std::string& message, int code = 1)
{
    throw Failure{message, code};
}

}  // namespace qrvrender
