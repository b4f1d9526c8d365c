#pragma once

#include <QString>

#include <functional>

// Message boxes reach the user through this seam so that logic without windows can report
// failures in the program's own words; the user interface installs a handler that shows a real
// box, tests install one that records.
enum class MessageIcon { None, Critical, Information, Question };

enum class MessageButtons { Ok, YesNo };

enum class MessageAnswer { Ok, Yes, No };

struct UserMessage {
    QString text;
    QString title; // empty: the program's name, unless emptyTitle is set
    MessageIcon icon = MessageIcon::None;
    MessageButtons buttons = MessageButtons::Ok;
    // Some boxes are meant to carry no title at all rather than the default one.
    bool emptyTitle = false;
    // A report whose sender goes on at once: the box stays open on its own and the call returns
    // Ok, so that no transfer, encoder or timer waits for the user. Off for messages after which
    // the sender ends the program or acts on the user having read them.
    bool noWait = false;
};

using UserMessageHandler = std::function<MessageAnswer(const UserMessage&)>;

// Shows the message through the installed handler; may run events while a box is open.
// Without a handler the message goes to standard error and the answer is Ok (or No).
MessageAnswer showUserMessage(const UserMessage& message);

inline MessageAnswer showUserMessage(const QString& text, MessageIcon icon = MessageIcon::None,
                                     const QString& title = QString()) {
    return showUserMessage(UserMessage{text, title, icon, MessageButtons::Ok});
}

// A report from below the windows (see UserMessage::noWait).
inline void reportToUser(const QString& text, MessageIcon icon = MessageIcon::None,
                         const QString& title = QString()) {
    UserMessage message{text, title, icon, MessageButtons::Ok};
    message.noWait = true;
    showUserMessage(message);
}

// Returns the previous handler.
UserMessageHandler setUserMessageHandler(UserMessageHandler handler);
