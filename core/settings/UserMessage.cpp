/*
 * Routes every message through one process-wide handler, kept in a function-local static, and
 * falls back to standard error when none is installed.
 */
#include "core/settings/UserMessage.h"

#include <cstdio>

namespace {
UserMessageHandler& handler() {
    static UserMessageHandler h;
    return h;
}
} // namespace

MessageAnswer showUserMessage(const UserMessage& message) {
    if (handler())
        return handler()(message);
    std::fprintf(stderr, "%s\n", message.text.toLocal8Bit().constData());
    // With nobody to ask, a Yes/No question is answered No.
    return message.buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
}

UserMessageHandler setUserMessageHandler(UserMessageHandler h) {
    UserMessageHandler previous = std::move(handler());
    handler() = std::move(h);
    return previous;
}
