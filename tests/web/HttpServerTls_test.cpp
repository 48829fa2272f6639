// The site with TLS: the certificate check, a start on the HTTPS port with
// a certificate the test makes, the versions and suites it agrees to, and a
// start that fails on the key password while the device server runs on.

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "server/ConnType.h"
#include "support/Deadline.h"
#include "support/DeviceTestClient.h"
#include "support/LoopbackSockets.h"
#include "web/CWebSite.h"
#include "web/ServerCertificate.h"
#include "web/TlsTestSupport.h"
#include "web/WebServerTestSupport.h"
#include "support/StorageFolder.h"

namespace {

namespace fs = boost::filesystem;
using web_test::HttpReply;
using web_test::PemFileOptions;
using web_test::WriteSelfSignedPem;

// Names are appended to ApplicationFolder() as they stand, with no separator added.
std::string PemPath(const std::string& name) { return ApplicationFolder() + name; }

// locked.pem uses the default options and needs its password. open.pem has an empty password and
// accepts any password. nokey.pem has the second option cleared and is never valid. missing.pem is
// never written.
TEST(IsCertificateValid, CertificateKeyAndPasswordMustAllFit) {
    ASSERT_TRUE(WriteSelfSignedPem(PemPath("locked.pem")));
    ASSERT_TRUE(WriteSelfSignedPem(PemPath("open.pem"), PemFileOptions{"", true}));
    ASSERT_TRUE(WriteSelfSignedPem(PemPath("nokey.pem"), PemFileOptions{"", false}));
    struct Case {
        const char* file;
        const char* password;
        bool valid;
    };
    const Case kCases[] = {
        {"locked.pem", "key secret", true}, {"locked.pem", "wrong", false},
        {"locked.pem", "", false},          {"open.pem", "anything", true},
        {"nokey.pem", "", false},           {"missing.pem", "", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.file) + " / " + c.password);
        EXPECT_EQ(c.valid, CHttpServer::IsCertificateValid(PemPath(c.file), c.password));
    }
    // The key-password callback never writes past the buffer.
    char buffer[4] = {'x', 'x', 'x', 'x'};
    char secret[] = "longer";
    // A 4-byte buffer leaves room for three characters and a terminating NUL. So "longer" is cut
    // to "lon" and the callback returns 3. The 'x' fill shows the fourth byte was overwritten,
    // since buffer is compared as a C string.
    EXPECT_EQ(3, ssl_password_callback(buffer, 4, 0, secret));
    EXPECT_EQ(std::string("lon"), buffer);
}

// Each test gets fresh settings from a local config file, a self-signed certificate, a site folder
// with one page, and HTTPS options on two free loopback ports. Each test starts the server itself,
// and TearDown stops it.
class TlsSiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(
            CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
        ASSERT_TRUE(WriteSelfSignedPem(PemPath("site.pem")));
        fs::create_directories(ApplicationFolder() + "site");
        web_test::WriteFile(ApplicationFolder() + "site/index.html", "secure index");
        // The stored HTTP options are the base, so fields not set here keep their configured
        // values.
        m_options = CSettingsManager::GetHttpOptions();
        m_options.useSSL = 1;
        m_options.httpPort = test_support::FreeLoopbackPort();
        m_options.httpsPort = test_support::FreeLoopbackPort();
        m_options.certPath = PemPath("site.pem");
        // This must equal the default password WriteSelfSignedPem encrypts the key with, as the
        // IsCertificateValid cases show.
        m_options.certPassword = "key secret";
        m_options.adminName = L"admin";
        m_options.adminPassword = L"pw";
        m_server.SetListenAddress("127.0.0.1");
        m_server.SetDocumentRoot(ApplicationFolder() + "site");
    }
    void TearDown() override { m_server.StopHttpServer(); }

    CDataHttpOptions m_options;
    CHttpServer m_server;
};

TEST_F(TlsSiteTest, ServesOnTheHttpsPortOnlyWithSecureCookies) {
    // On a nonzero result, the reason from StartFailure() is printed with the assertion.
    ASSERT_EQ(0, m_server.StartHttpServer(m_options)) << m_server.StartFailure();
    // With useSSL set, the site listens on httpsPort, and the site address uses the https scheme
    // with that port.
    EXPECT_EQ(m_options.httpsPort, m_server.ListeningPort());
    EXPECT_EQ("https://127.0.0.1:" + std::to_string(m_options.httpsPort) + "/",
              m_server.SiteAddress());
    const uint16_t port = static_cast<uint16_t>(m_options.httpsPort);

    // /query_status answers without a login; the fourth argument asks for TLS.
    EXPECT_EQ(200, test_support::HttpGet(port, "/query_status", {}, true).status);
    const HttpReply login =
        test_support::HttpGet(port, "/", {test_support::BasicAuthorization("admin", "pw")}, true);
    EXPECT_EQ(200, login.status);
    EXPECT_EQ("secure index", login.body);
    // The session cookie handed out over HTTPS must carry the Secure attribute.
    EXPECT_NE(std::string::npos, login.headers.at("set-cookie").find("; Secure"));

    // No plain HTTP on either port.
    EXPECT_EQ(0, test_support::HttpGet(port, "/query_status", {}, false, 2000).status);
    EXPECT_EQ(0, test_support::HttpGet(static_cast<uint16_t>(m_options.httpPort), "/query_status",
                                       {}, false, 2000)
                     .status);
}

// One TLS handshake with the site, offering only `version` and, for TLS
// 1.2 and older, only the suites `ciphers`: the suite agreed on, or empty
// when the site refused.
std::string Handshake(uint16_t port, int version, const char* ciphers) {
    // Deleters let the context and the connection be freed on every return path below.
    struct SslCtxFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        return std::string();
    }
    // The client offers what an old or careless one would: the system's
    // security level would otherwise refuse some suites before the site saw
    // them.
    SSL_CTX_set_security_level(context.get(), 0);
    // Setting the minimum and maximum to the same value makes the client offer exactly one
    // protocol version.
    SSL_CTX_set_min_proto_version(context.get(), version);
    SSL_CTX_set_max_proto_version(context.get(), version);
    // ciphers is null for TLS 1.3, whose suites this list does not govern. A list this OpenSSL
    // rejects is reported as a test failure, not as a refusal by the site.
    if (ciphers != nullptr && SSL_CTX_set_cipher_list(context.get(), ciphers) != 1) {
        ADD_FAILURE() << "this OpenSSL does not know " << ciphers;
        return std::string();
    }
    utils::CUniqueFd socket = test_support::NoDelaySocket();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context.get()));
    // A missing socket, connection or SSL object is the test's own failure, so it is flagged
    // rather than read as a refused handshake.
    if (!socket.IsValid() ||
        ::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        !ssl || SSL_set_fd(ssl.get(), socket.Get()) != 1) {
        ADD_FAILURE() << "no connection to the site";
        return std::string();
    }
    const bool agreed = SSL_connect(ssl.get()) == 1;
    // A failed handshake leaves entries on OpenSSL's per-thread error queue. Clearing them keeps
    // later SSL calls in this thread from seeing them.
    ERR_clear_error();
    // The suite name is read only after a successful handshake; a refusal yields the empty string.
    return agreed ? SSL_get_cipher_name(ssl.get()) : std::string();
}

TEST_F(TlsSiteTest, OffersTls12And13WithForwardSecretSuitesOnly) {
    // RSA, so that plain-RSA key exchange would be possible at all.
    ASSERT_TRUE(WriteSelfSignedPem(PemPath("rsa.pem"), PemFileOptions{"key secret", true, true}));
    // The RSA certificate replaces the fixture's default one before the start, so the key exchange
    // cases below are possible at all.
    m_options.certPath = PemPath("rsa.pem");
    ASSERT_EQ(0, m_server.StartHttpServer(m_options)) << m_server.StartFailure();
    const uint16_t port = static_cast<uint16_t>(m_options.httpsPort);
    struct Case {
        const char* name;
        int version;
        const char* ciphers;
        const char* agreed;  // nullptr: refused
    };
    // Only ECDHE with AES-GCM or ChaCha20-Poly1305 in TLS 1.2, and TLS 1.3, may be agreed. Plain
    // RSA key exchange, CBC with SHA-1, TLS 1.1 and TLS 1.0 must be refused, even with the client
    // at security level 0.
    const Case kCases[] = {
        {"plain-RSA key exchange", TLS1_2_VERSION, "AES128-SHA", nullptr},
        {"plain-RSA with AES-GCM", TLS1_2_VERSION, "AES128-GCM-SHA256", nullptr},
        {"ECDHE with CBC and SHA-1", TLS1_2_VERSION, "ECDHE-RSA-AES128-SHA", nullptr},
        {"ECDHE with AES-GCM", TLS1_2_VERSION, "ECDHE-RSA-AES128-GCM-SHA256",
         "ECDHE-RSA-AES128-GCM-SHA256"},
        {"ECDHE with ChaCha20-Poly1305", TLS1_2_VERSION, "ECDHE-RSA-CHACHA20-POLY1305",
         "ECDHE-RSA-CHACHA20-POLY1305"},
        {"TLS 1.1", TLS1_1_VERSION, "ALL:@SECLEVEL=0", nullptr},
        {"TLS 1.0", TLS1_VERSION, "ALL:@SECLEVEL=0", nullptr},
        {"TLS 1.3", TLS1_3_VERSION, nullptr, "TLS_AES_256_GCM_SHA384"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // A null agreed field stands for refusal and is compared as the empty string Handshake
        // returns.
        EXPECT_EQ(c.agreed != nullptr ? c.agreed : "", Handshake(port, c.version, c.ciphers));
    }
    // The site still serves over what it agreed to.
    EXPECT_EQ(200, test_support::HttpGet(port, "/query_status", {}, true).status);
}

// The same m_server is started once per row. Each failed start must return 1, leave nothing
// running, and give a reason naming the part that failed.
TEST_F(TlsSiteTest, WrongKeyPasswordOrMissingCertificateMeansNoSite) {
    struct Case {
        const char* name;
        std::string path;
        std::string password;
        const char* reason;
    };
    const Case kCases[] = {
        {"wrong key password", PemPath("site.pem"), "not the secret", "private key"},
        {"no certificate file", PemPath("missing.pem"), "key secret", "certificate"},
        {"no certificate named", "", "key secret", "certificate"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        m_options.certPath = c.path;
        m_options.certPassword = c.password;
        EXPECT_EQ(1, m_server.StartHttpServer(m_options));
        EXPECT_FALSE(m_server.IsRunning());
        const std::string failure = m_server.StartFailure();
        EXPECT_NE(std::string::npos, failure.find(c.reason)) << failure;
        // Every configured password here contains "secret", so this checks that the failure text
        // never echoes the password.
        EXPECT_EQ(std::string::npos, failure.find("secret")) << failure;
        // Nothing may answer TLS on the HTTPS port within 2000 ms after the failed start.
        EXPECT_EQ(0, test_support::HttpGet(static_cast<uint16_t>(m_options.httpsPort),
                                           "/query_status", {}, true, 2000)
                         .status);
    }
}

// The device service and HTTPS are enabled together, with the wrong key password. The web start
// must fail with a reason, while the device listener still completes a sync handshake with code 0.
TEST(WebSiteInTheCore, BadKeyPasswordLeavesTheDeviceServerRunning) {
    ASSERT_TRUE(CVRSettings::Initialize(utf8_to_utf16(GenerateLocalFileFullName("config.cfg"))));
    ASSERT_TRUE(WriteSelfSignedPem(PemPath("site.pem")));
    ASSERT_TRUE(test_support::UseNewStorageFolder(ApplicationFolder() + "storage"));
    CDataHttpOptions web = CSettingsManager::GetHttpOptions();
    web.useSSL = 1;
    web.httpsPort = test_support::FreeLoopbackPort();
    web.certPath = PemPath("site.pem");
    web.certPassword = "wrong";
    // The core is given no options, so both option sets are stored through CSettingsManager before
    // Run().
    ASSERT_EQ(0, CSettingsManager::SetHttpOptions(web));
    CDataServiceOptions service;
    service.enable = 1;
    service.port = test_support::FreeLoopbackPort();
    ASSERT_EQ(0, CSettingsManager::SetServiceOptions(service));

    CHttpServer server;
    server.SetListenAddress("127.0.0.1");
    CWebSite site(server);
    CServerCore* core = CServerCore::Instance();
    core->SetListenOnLoopbackOnly(true);
    core->SetWebSite(&site);
    ASSERT_TRUE(core->Run());
    // The web start result is read only after the listener is up, waiting at most 5000 ms.
    ASSERT_TRUE(core->WaitForListener(test_support::DeadlineMs(5000)));

    const WebStartResult result = core->GetWebStartResult();
    EXPECT_FALSE(result.started);
    EXPECT_NE(std::string::npos, result.failure.find("private key")) << result.failure;
    test_support::CDeviceTestClient device;
    test_support::DeviceMessage reply;
    ASSERT_TRUE(device.Connect(static_cast<uint16_t>(core->GetBoundPort())));
    ASSERT_TRUE(device.Handshake(eConnSync, &reply));
    EXPECT_EQ(0, reply.code);

    // The core comes from Instance() and outlives this test, while site lives on the stack. So the
    // web server is stopped and the site detached before the listener and server stop.
    core->StopHttpServer();
    core->SetWebSite(nullptr);
    core->StopListener();
    core->StopServer();
}

}  // namespace
