/*
 * Checks the single-instance channel end to end: a listening InstanceChannel receives what ask()
 * sends, and each answered request's argument list arrives through requested exactly as given. The
 * fixture points XDG_RUNTIME_DIR at a private folder with owner-only permissions while the test
 * runs, then restores the previous value.
 */
#include "core/system/InstanceChannel.h"

#include "tests/fixtures/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <gtest/gtest.h>

#include <optional>

using testsupport::TempDir;

namespace {

// The channel's socket lies in the runtime folder, here one of the test's own.
class InstanceChannelTest : public ::testing::Test {
protected:
    InstanceChannelTest() {
        QDir().mkpath(runtime());
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        saved = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", runtime().toLocal8Bit());
    }
    ~InstanceChannelTest() override { qputenv("XDG_RUNTIME_DIR", saved); }

    QString runtime() const { return dir.path() + QStringLiteral("/run"); }

    TempDir dir;
    QByteArray saved;
};

// Hands the arguments over and waits for the answer (false without one).
bool askAndWait(const QStringList& arguments, int timeoutMs = 5000) {
    // Stays empty until answered fires, so a wait that runs out returns false instead of a stale
    // answer.
    std::optional<bool> taken;
    QObject::connect(InstanceChannel::ask(arguments, timeoutMs), &InstanceRequest::answered,
                     [&](bool answer) { taken = answer; });
    // Waits well past the request's own timeout, so the channel has time to report even a negative
    // answer before the wait gives up.
    testsupport::waitFor([&] { return taken.has_value(); }, timeoutMs + 30000);
    return taken.value_or(false);
}

TEST_F(InstanceChannelTest, CarriesArgumentsAsGivenAndNothingOversized) {
    InstanceChannel running;
    ASSERT_TRUE(running.listen());
    QList<QStringList> got;
    QObject::connect(&running, &InstanceChannel::requested,
                     [&](const QStringList& arguments) { got << arguments; });
    // Mixes spaces, query characters, a non-ASCII letter and an empty string, so a lossy encoding
    // or a dropped empty argument shows up in the comparison below.
    const QStringList arguments{QStringLiteral("http://example.test/a b.flv?x=\u00fc"), QString(),
                                QStringLiteral("--second")};
    EXPECT_TRUE(askAndWait(arguments));
    // An empty list is still a request and must arrive as an empty list, not vanish.
    EXPECT_TRUE(askAndWait({}));
    EXPECT_EQ(got, (QList<QStringList>{arguments, QStringList()}));

    // A request over the bound closes its connection unanswered.
    EXPECT_FALSE(askAndWait({QString(int(InstanceChannel::kMaxRequest), QLatin1Char('a'))}, 2000));
    // The oversized request never reaches requested, so only the two earlier lists are recorded.
    EXPECT_EQ(got.size(), 2);
}

} // namespace
