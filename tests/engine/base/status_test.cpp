// status_test.cpp: the status table: every code has a name and a text, no
// number or name is used twice, the load statuses keep their range, and the
// TLS client's results lie in a range of their own.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "engine/base/status.h"
#include "engine/net/socket.h"
#include "engine/tls/ssl_client.h"

namespace {

bool StartsWith(const char *text, const char *prefix) { return std::string(text).rfind(prefix, 0) == 0; }

TEST(StatusTable, EveryCodeHasOneRowWithANameAndAText)
{
    int count = 0;
    const StatusRow *rows = Status_Table(&count);
    ASSERT_GT(count, 0);
    std::set<int> numbers;
    std::set<std::string> names;
    for (int i = 0; i < count; i++) {
        const StatusRow &row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(numbers.insert(row.code).second) << "a second row for " << row.code;
        EXPECT_TRUE(names.insert(row.name).second);
        EXPECT_TRUE(StartsWith(row.name, "ST_"));
        ASSERT_NE(nullptr, row.text);
        EXPECT_NE('\0', row.text[0]);
        EXPECT_LE(row.code, 0);
        EXPECT_EQ(&row, Status_Row(row.code));
        EXPECT_STREQ(row.text, Status_Text(row.code));
        if (row.flags & STATUS_CONNECTION)
            EXPECT_TRUE(row.flags & STATUS_LOAD);
        // What a load fails with: the two general codes the error box knows,
        // or the load range; never a TLS or a script code.
        if (row.flags & STATUS_LOAD)
            EXPECT_TRUE(row.code == ST_FAIL || row.code == ST_NO_MEMORY ||
                        (row.code <= ST_HTTP_ERROR && row.code >= ST_LOAD_TOO_BIG));
    }
}

TEST(StatusTable, CodesWithoutARow)
{
    const struct {
        int code;
        const char *text;
    } cases[] = {{1, "done"}, {4096, "done"}, {-12345, "unknown"}, {ST_SSL_BASE, "unknown"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(nullptr, Status_Row(c.code));
        EXPECT_STREQ(c.text, Status_Text(c.code));
    }
}

// The TLS client's results other than the general -1, -2 and -6 are rows
// of the TLS range; a result written as a general number again (the socket
// would block as -3, the peer closed as -9) would find a general row.
TEST(StatusTable, TlsResultsLieInTheirOwnRange)
{
    const int tls[] = {
        SSL_ERROR_WOULD_BLOCK_SOCKET, SSL_ERROR_TIME_LIMIT, SSL_ERROR_NO_SESSION, SSL_ERROR_PEER_CLOSED,
        SSL_ERROR_RECEIVE, SSL_ERROR_SEND, SSL_ERROR_BAD_MAC, SSL_ERROR_RECORD_TOO_LONG, SSL_ERROR_UNEXPECTED,
        SSL_ERROR_LATE_CCS, SSL_ERROR_ALERT_FLOOD, SSL_ERROR_KEY, SSL_ERROR_SUITE_NOT_OFFERED, SSL_ERROR_ALERT, SSL_ERROR_CLOSED,
        SSL_ERROR_NO_VERSION, SSL_ERROR_HELLO_REFUSED, SSL_ERROR_RETRY, SSL_ERROR_READ, SSL_ERROR_WRITE,
        SSL_ERROR_CERT_TOO_LARGE, SSL_ERROR_CHAIN, SSL_ERROR_CERT_REJECTED, SSL_ERROR_CERT_NO_ROOT,
        SSL_ERROR_CERT_UNREADABLE, SSL_ERROR_NO_CLIENT_CERT, SSL_ERROR_CERT_EXPIRED, SSL_ERROR_REVOCATION_UNKNOWN,
        SSL_ERROR_CERT_REVOKED, SSL_ERROR_CERT_CONSTRAINTS, SSL_ERROR_CERT_WRONG_HOST, SSL_ERROR_NOT_TLS,
        SSL_ERROR_VERSION_REFUSED,
    };
    for (int code : tls) {
        SCOPED_TRACE(code);
        const StatusRow *row = Status_Row(code);
        ASSERT_NE(nullptr, row);
        EXPECT_TRUE(StartsWith(row->name, "ST_SSL_")) << row->name;
        EXPECT_FALSE(row->flags & STATUS_LOAD);
    }
    // The general ones keep their general meaning.
    EXPECT_EQ(ST_FAIL, SSL_ERROR);
    EXPECT_EQ(ST_NOT_YET, SSL_WOULD_BLOCK);
    EXPECT_EQ(ST_NO_MEMORY, SSL_ERROR_NO_MEMORY);
}

}  // namespace
