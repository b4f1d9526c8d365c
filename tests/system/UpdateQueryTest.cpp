/*
 * Tests the update query against the fixture's loopback site, which serves a description file made
 * by offer(). queryNow waits on the event loop for the answer and the offer. The cases pin down
 * three things: how the version line is compared, what is kept in the program folder, and which
 * installer addresses are accepted.
 */
#include "core/system/UpdateCheck.h"

#include "tests/system/UpdateSiteFixture.h"

#include <QFile>
#include <QUrl>
#include <gtest/gtest.h>

using updatetest::queryNow;

namespace {

// Reading the maker's description file and judging the addresses it names: no window.
class UpdateCheck : public updatetest::UpdateSiteFixture {};

TEST_F(UpdateCheck, OnlyTheExactRunningVersionTextIsNotNew) {
    const QByteArray running = RunningVersionText().toUtf8();
    EXPECT_EQ(RunningVersionText(), QStringLiteral("%1.%2.%3")
                                        .arg(VIDMORA_VERSION_MAJOR)
                                        .arg(VIDMORA_VERSION_MINOR)
                                        .arg(VIDMORA_VERSION_PATCH));
    struct Case {
        QByteArray line;
        bool isNew;
    };
    const Case cases[] = {
        {"version=" + running, false},
        {"version=\"" + running + " \"", true}, // a trailing blank kept by the quotes
        {"version=0.0.1", true},                // older counts too
        {"version=" + running + ".0", true},    // written differently
        {"Version=V" + running, true},          // the key ignores case, the value does not
        {"version=", false},
        {"other=1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.constData());
        // offer() overwrites the answer for the same path, so each case sees only its own file.
        // The extra SHA256 line is what fills found.sha256.
        offer(c.line, "SHA256=abc\r\n");
        UpdateOffer found;
        EXPECT_EQ(queryNow(found), c.isNew);
        // The description file is expected to be kept as version.ini in the program folder exactly
        // when the answer is not new.
        EXPECT_EQ(QFile::exists(m_app.file(QStringLiteral("version.ini"))), !c.isNew);
        if (c.isNew) {
            EXPECT_EQ(found.downloadURL,
                      m_server.address() + QStringLiteral("/files/vidmora-setup.deb"));
            EXPECT_EQ(found.description, QStringLiteral("Faster downloads"));
            EXPECT_EQ(found.sha256, QStringLiteral("abc"));
        } else {
            EXPECT_TRUE(found.version.isEmpty());
        }
    }
    // Each check asks the server itself, past any cache.
    ASSERT_FALSE(m_server.requests.isEmpty());
    // The request head is lowercased because header names and values may be sent in any case.
    EXPECT_TRUE(m_server.requests.last().toLower().contains("cache-control: no-cache"));
}

TEST_F(UpdateCheck, NoDescriptionFileMeansNoNewVersion) {
    UpdateOffer found;
    EXPECT_FALSE(queryNow(found)); // 404
    EXPECT_FALSE(QFile::exists(m_app.file(QStringLiteral("version.ini"))));

    // Port 1 on loopback is assumed to have no listener, so the connection fails.
    qputenv("VIDMORA_SITE", "http://127.0.0.1:1"); // nobody listens: no connection
    EXPECT_FALSE(queryNow(found));
}

TEST_F(UpdateCheck, UpdateFilesComeOverHttpsOrFromLoopbackOnly) {
    for (const char* a : {"https://www.vidmora.example/x", "http://127.0.0.1:8080/x",
                          "http://127.1.2.3/x", "http://[::1]:80/x", "http://localhost/x"})
        EXPECT_TRUE(isTrustedUpdateAddress(QUrl(QString::fromLatin1(a)))) << a;
    // The last address is rejected: its host only begins with loopback digits and is really
    // another name.
    for (const char* a : {"http://www.vidmora.example/x", "http://192.0.2.1/x", "ftp://127.0.0.1/x",
                          "file:///tmp/x", "", "http://127.0.0.1.example/x"})
        EXPECT_FALSE(isTrustedUpdateAddress(QUrl(QString::fromLatin1(a)))) << a;

    qputenv("VIDMORA_SITE", "http://192.0.2.1");
    UpdateOffer found;
    EXPECT_FALSE(queryNow(found)); // refused before any traffic
}

} // namespace
