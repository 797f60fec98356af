// https slaves are checked against the roots Windows trusts: a MinGW OpenSSL has no default
// store of its own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <openssl/pem.h>
#include <openssl/x509_vfy.h>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "base/console_log.hpp"
#include "relay/http_client.hpp"
#include "relay/slave_relay.hpp"
#include "support/tls_test_server.hpp"

namespace {

// The certificate in DER, as Windows stores keep it.
std::vector<unsigned char> der_of(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    unsigned char* der = nullptr;
    const int size = i2d_X509(cert, &der);
    std::vector<unsigned char> out(der, der + (size > 0 ? size : 0));
    OPENSSL_free(der);
    X509_free(cert);
    return out;
}

// Whether the certificate chains to a root of the store.
bool verifies(X509_STORE* store, const std::vector<unsigned char>& der)
{
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509_STORE_CTX_init(ctx, store, cert, nullptr);
    const bool ok = X509_verify_cert(ctx) == 1;
    X509_STORE_CTX_free(ctx);
    X509_free(cert);
    return ok;
}

bool add_to(HCERTSTORE store, const std::vector<unsigned char>& der, PCCERT_CONTEXT* added)
{
    return ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                              static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_REPLACE_EXISTING, added);
}

// Adds the certificate to the user's ROOT store, or removes it. The registry store behind
// it writes only when closed, so each change is closed at once.
bool change_root(const std::vector<unsigned char>& der, bool add)
{
    HCERTSTORE root = ::CertOpenSystemStoreW(0, L"ROOT");
    if (!root)
        return false;
    bool ok = false;
    if (add) {
        ok = add_to(root, der, nullptr);
    } else if (PCCERT_CONTEXT mine = ::CertCreateCertificateContext(
                   X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()))) {
        PCCERT_CONTEXT found = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0,
                                                            CERT_FIND_EXISTING, mine, nullptr);
        ok = found && ::CertDeleteCertificateFromStore(found);
        ::CertFreeCertificateContext(mine);
    }
    ::CertCloseStore(root, 0);
    return ok;
}

bool under_wine()
{
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version");
}

} // namespace

TEST(WindowsRootStore, CertificatesOfAStoreReachOpenSsl)
{
    const auto ca = der_of(TestCertificate().cert_pem);
    HCERTSTORE windows = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ASSERT_NE(windows, nullptr);

    X509_STORE* before = X509_STORE_new();
    EXPECT_EQ(add_windows_store_certificates(windows, before), 0);
    EXPECT_FALSE(verifies(before, ca));
    X509_STORE_free(before);

    ASSERT_TRUE(add_to(windows, ca, nullptr));
    X509_STORE* after = X509_STORE_new();
    EXPECT_EQ(add_windows_store_certificates(windows, after), 1);
    EXPECT_TRUE(verifies(after, ca));
    X509_STORE_free(after);
    ::CertCloseStore(windows, 0);
}

TEST(WindowsRootStore, HttpsSlaveSignedByARootOfTheUserIsConnected)
{
    // On a real machine this would ask the user to trust the test CA, and keep it.
    if (!under_wine())
        GTEST_SKIP() << "adds a test CA to the user's ROOT store: only in a Wine prefix";
    TestCertificate cert;
    TlsPingServer server(cert);
    const auto url = "https://127.0.0.1:" + std::to_string(server.port()) + "/webhook";
    std::ostringstream out;
    ConsoleLog console(out);
    EXPECT_EQ(SlaveRelay(SlaveRelaySettings{}, console).check_url(url), CheckOutcome::Error)
        << "trusted before it was added";

    const auto ca = der_of(cert.cert_pem);
    ASSERT_TRUE(change_root(ca, true)) << "error " << ::GetLastError();
    EXPECT_EQ(SlaveRelay(SlaveRelaySettings{}, console).check_url(url), CheckOutcome::Connected)
        << out.str();
    EXPECT_TRUE(change_root(ca, false));
}
