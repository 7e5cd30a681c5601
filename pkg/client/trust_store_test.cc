/*
 * Checks the choice of a trust store against small fake file trees rather than the machine's own
 * certificates. A test lists its entries, Build writes them under a temporary root, and the search
 * gets that root as a prefix for its well-known paths. Two tables of cases drive the parameterized
 * tests, one for which place wins and one for the variables and the system store; the plain tests
 * cover the error, the search made once and reading the environment.
 */
#include "pkg/client/trust_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace client {
namespace {

namespace fs = std::filesystem;

// The search looks for the BEGIN line and does not parse what follows, so a short body is enough.
constexpr char kCertificate[] = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";

// One entry of a fake root: a file holding a certificate, a file holding
// `target` as its text, an empty directory, or a symbolic link (to
// `target`, as written).
struct Entry {
  enum Kind { kFile, kText, kDirectory, kLink } kind;
  std::string path;
  std::string target;
};
Entry File(std::string path) { return {Entry::kFile, std::move(path), ""}; }
Entry Text(std::string path, std::string text) {
  return {Entry::kText, std::move(path), std::move(text)};
}
Entry Dir(std::string path) { return {Entry::kDirectory, std::move(path), ""}; }
Entry Link(std::string path, std::string target) {
  return {Entry::kLink, std::move(path), std::move(target)};
}

void Build(const fs::path& root, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    // Drops the leading slash: joining an absolute path with operator/ would discard the root and
    // write to the machine's real /etc.
    const fs::path path = root / entry.path.substr(1);
    fs::create_directories(path.parent_path());
    switch (entry.kind) {
      case Entry::kFile:
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the search reads it.
        std::ofstream(path) << kCertificate;
        break;
      case Entry::kText:
        std::ofstream(path) << entry.target;
        break;
      case Entry::kDirectory:
        fs::create_directories(path);
        break;
      case Entry::kLink:
        // The target goes in unchanged and need not exist, which is how the dangling links are
        // made. A relative one resolves from the link's own directory: "../pki/tls/certs" in
        // /etc/ssl leads to /etc/pki/tls/certs of the fake root.
        fs::create_symlink(entry.target, path);
        break;
    }
  }
}

struct LayoutCase {
  const char* name;
  std::vector<Entry> entries;
  // The path chosen, relative to the fake root; one of them is empty.
  std::string ca_file;
  std::string ca_dir;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure instead
// of the raw bytes of the struct.
void PrintTo(const LayoutCase& layout, std::ostream* out) { *out << layout.name; }

class TrustStoreLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(TrustStoreLayoutTest, ChoosesTheFirstWellKnownPlaceThatExists) {
  const LayoutCase& layout = GetParam();
  testsupport::TempDir root("trust-store");
  Build(root.path(), layout.entries);

  // Empty variables and no system store leave NamedStore without an answer, so the search itself
  // is what runs.
  StatusOr<TrustStore> store = FindTrustStore({}, /*has_system_store=*/false, root.path());

  ASSERT_TRUE(store.ok()) << store.status().message();
  // The result carries the root in front of the well-known path, so the expectation does too. An
  // empty expectation must stay a bare "", as the root alone would not match an unset field.
  EXPECT_EQ(store->ca_file, layout.ca_file.empty() ? "" : root.path().string() + layout.ca_file);
  EXPECT_EQ(store->ca_dir, layout.ca_dir.empty() ? "" : root.path().string() + layout.ca_dir);
  EXPECT_FALSE(store->system_store);
}

// The bundle files are tried before the directories, which is why Debian's hashed entry loses to
// its bundle. In TrustedCertificateLateInTheFile the marker begins at byte 100001, beyond the
// 65536 bytes of the first read. In DirectoryWithoutHashedNames "1a2b3c4d.r0" fails on the "r",
// "1A2B3C4D.0" on its capitals and "1a2b3c4.0" on its length of nine, while "5e6f7a8b.12" passes
// with two digits after the dot. The case names become part of the test names, so they must be
// unique.
INSTANTIATE_TEST_SUITE_P(
    Distributions, TrustStoreLayoutTest,
    ::testing::Values(
        LayoutCase{"Debian",
                   {File("/etc/ssl/certs/ca-certificates.crt"), File("/etc/ssl/certs/1a2b3c4d.0")},
                   "/etc/ssl/certs/ca-certificates.crt",
                   ""},
        // ca-bundle.crt is a link to the extracted bundle, and /etc/ssl/certs
        // a link to the directory holding it, which has no
        // ca-certificates.crt.
        LayoutCase{"Fedora",
                   {File("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"),
                    Link("/etc/pki/tls/certs/ca-bundle.crt",
                         "../../ca-trust/extracted/pem/tls-ca-bundle.pem"),
                    Link("/etc/ssl/certs", "../pki/tls/certs")},
                   "/etc/pki/tls/certs/ca-bundle.crt",
                   ""},
        LayoutCase{"openSUSE",
                   {File("/etc/ssl/ca-bundle.pem"), File("/etc/ssl/certs/1a2b3c4d.0")},
                   "/etc/ssl/ca-bundle.pem",
                   ""},
        LayoutCase{"Alpine",
                   {File("/etc/ssl/certs/ca-certificates.crt"),
                    Link("/etc/ssl/cert.pem", "certs/ca-certificates.crt")},
                   "/etc/ssl/certs/ca-certificates.crt",
                   ""},
        LayoutCase{"AlpineWithoutTheCaCertificatesPackage",
                   {File("/etc/ssl/cert.pem"), Dir("/etc/ssl/certs")},
                   "/etc/ssl/cert.pem",
                   ""},
        LayoutCase{"OpenELEC", {File("/etc/pki/tls/cacert.pem")}, "/etc/pki/tls/cacert.pem", ""},
        LayoutCase{"CentOS7",
                   {File("/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"),
                    Link("/etc/pki/tls/certs/ca-bundle.crt", "/nonexistent/tls-ca-bundle.pem")},
                   "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
                   ""},
        // A bundle path that is a directory, or a link to nothing, is skipped.
        LayoutCase{
            "BundlePathsThatAreNoFiles",
            {Dir("/etc/ssl/certs/ca-certificates.crt/x"),
             Link("/etc/pki/tls/certs/ca-bundle.crt", "missing.crt"), File("/etc/ssl/cert.pem")},
            "/etc/ssl/cert.pem",
            ""},
        LayoutCase{"OnlyHashedCertificates",
                   {File("/etc/ssl/certs/1a2b3c4d.0"), File("/etc/pki/tls/certs/5e6f7a8b.0")},
                   "",
                   "/etc/ssl/certs"},
        LayoutCase{"EmptyFirstDirectory",
                   {Dir("/etc/ssl/certs"), File("/etc/pki/tls/certs/5e6f7a8b.0")},
                   "",
                   "/etc/pki/tls/certs"},
        // A bundle that holds no certificate trusts nothing: the search goes
        // on to the next one.
        LayoutCase{"EmptyBundleBesideAFullOne",
                   {Text("/etc/ssl/certs/ca-certificates.crt", ""), File("/etc/ssl/cert.pem")},
                   "/etc/ssl/cert.pem",
                   ""},
        LayoutCase{"BundlesWithoutACertificate",
                   {Text("/etc/ssl/certs/ca-certificates.crt", "# generated; nothing installed\n"),
                    Text("/etc/pki/tls/certs/ca-bundle.crt",
                         "-----BEGIN X509 CRL-----\nMIIB\n-----END X509 CRL-----\n"),
                    File("/etc/ssl/ca-bundle.pem")},
                   "/etc/ssl/ca-bundle.pem",
                   ""},
        // OpenSSL's own form with trust settings is a certificate too; the
        // marker counts wherever it is, past the first read as well.
        LayoutCase{"TrustedCertificateLateInTheFile",
                   {Text("/etc/ssl/certs/ca-certificates.crt",
                         std::string(100000, '#') + "\n-----BEGIN TRUSTED CERTIFICATE-----\nMIIB\n"
                                                    "-----END TRUSTED CERTIFICATE-----\n")},
                   "/etc/ssl/certs/ca-certificates.crt",
                   ""},
        // A directory counts only with an entry named by a subject hash.
        LayoutCase{"DirectoryHoldingOnlyAJavaFolder",
                   {Dir("/etc/ssl/certs/java"), File("/etc/pki/tls/certs/5e6f7a8b.0")},
                   "",
                   "/etc/pki/tls/certs"},
        LayoutCase{"DirectoryWithoutHashedNames",
                   {File("/etc/ssl/certs/my-ca.pem"), File("/etc/ssl/certs/1a2b3c4d.r0"),
                    File("/etc/ssl/certs/1A2B3C4D.0"), File("/etc/ssl/certs/1a2b3c4.0"),
                    Link("/etc/pki/tls/certs/5e6f7a8b.12", "../../ssl/certs/my-ca.pem")},
                   "",
                   "/etc/pki/tls/certs"}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return info.param.name; });

TEST(TrustStoreTest, NothingFoundIsAnErrorNamingTheVariables) {
  // Three trees reach the error in different ways: no files at all, directories with no hashed
  // entry, and bundles with no certificate in them.
  for (const std::vector<Entry>& entries :
       {std::vector<Entry>{}, std::vector<Entry>{Dir("/etc/ssl/certs"), Dir("/etc/pki/tls/certs")},
        std::vector<Entry>{Text("/etc/ssl/certs/ca-certificates.crt", ""),
                           Dir("/etc/ssl/certs/java"), Text("/etc/ssl/cert.pem", "\n")}}) {
    testsupport::TempDir root("trust-store");
    Build(root.path(), entries);

    StatusOr<TrustStore> store = FindTrustStore({}, false, root.path());

    ASSERT_FALSE(store.ok());
    EXPECT_EQ(store.status().code(), StatusCode::kUnavailable);
    // The text has to name each variable, as setting one of them is the way out it offers the
    // user.
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR"}) {
      EXPECT_THAT(store.status().message(), ::testing::HasSubstr(variable));
    }
  }
}

struct VariablesCase {
  const char* name;
  // Filled by position: curl_ca_bundle, ssl_cert_file, ssl_cert_dir. All three are strings, so a
  // swapped pair would still compile.
  TrustStoreVariables variables;
  bool has_system_store;
  TrustStore expected;
};
void PrintTo(const VariablesCase& c, std::ostream* out) { *out << c.name; }

class TrustStoreVariablesTest : public ::testing::TestWithParam<VariablesCase> {};

// The variables win over every well-known place, and are taken as written:
// a path that does not exist is libcurl's to report.
TEST_P(TrustStoreVariablesTest, VariablesComeFirst) {
  const VariablesCase& c = GetParam();
  testsupport::TempDir root("trust-store");
  // A usable bundle is in place in each case, so a lookup that wrongly fell through to the search
  // would return its path and fail the comparison.
  Build(root.path(), {File("/etc/ssl/certs/ca-certificates.crt")});

  StatusOr<TrustStore> store = FindTrustStore(c.variables, c.has_system_store, root.path());

  ASSERT_TRUE(store.ok()) << store.status().message();
  EXPECT_EQ(store->ca_file, c.expected.ca_file);
  EXPECT_EQ(store->ca_dir, c.expected.ca_dir);
  EXPECT_EQ(store->system_store, c.expected.system_store);
}

// With both file variables set, /a/bundle.pem wins and /b/cert.pem is dropped, while a file and a
// directory are kept together. The last two cases pass true for the system store: a set variable
// still beats it, and with none set both paths stay empty.
INSTANTIATE_TEST_SUITE_P(
    Order, TrustStoreVariablesTest,
    ::testing::Values(
        VariablesCase{"CurlCaBundleBeforeSslCertFile",
                      {"/a/bundle.pem", "/b/cert.pem", ""},
                      false,
                      {"/a/bundle.pem", "", false}},
        VariablesCase{"SslCertFile", {"", "/b/cert.pem", ""}, false, {"/b/cert.pem", "", false}},
        VariablesCase{"SslCertDirAlone", {"", "", "/c/certs"}, false, {"", "/c/certs", false}},
        VariablesCase{"FileAndDirectory",
                      {"", "/b/cert.pem", "/c/certs"},
                      false,
                      {"/b/cert.pem", "/c/certs", false}},
        VariablesCase{"VariableBeforeTheSystemStore",
                      {"", "/b/cert.pem", ""},
                      true,
                      {"/b/cert.pem", "", false}},
        VariablesCase{"SystemStoreBeforeTheWellKnownFiles", {}, true, {"", "", true}}),
    [](const ::testing::TestParamInfo<VariablesCase>& info) { return info.param.name; });

// The well-known places are looked at once: the answer stands when the
// files change later, while the variables count at every call.
TEST(TrustStoreTest, TheSearchIsMadeOnce) {
  // A failed search is kept as firmly as a found store, so both outcomes are tried.
  for (bool found_first : {true, false}) {
    SCOPED_TRACE(found_first ? "found" : "nothing found");
    testsupport::TempDir root("trust-store");
    if (found_first) Build(root.path(), {File("/etc/ssl/cert.pem")});
    TrustStoreSearch search(root.path());

    StatusOr<TrustStore> first = search.Find({}, false);
    // This bundle comes first in kTrustStoreBundleFiles, so a second search would choose it; in
    // the other round it would turn the error into a success.
    Build(root.path(), {File("/etc/ssl/certs/ca-certificates.crt")});
    // The chosen file goes away too, which shows that the kept answer is not checked again.
    if (found_first) fs::remove(root.path() / "etc/ssl/cert.pem");
    StatusOr<TrustStore> second = search.Find({}, false);

    ASSERT_EQ(first.ok(), found_first);
    ASSERT_EQ(second.ok(), found_first);
    if (found_first) {
      EXPECT_EQ(first->ca_file, root.path().string() + "/etc/ssl/cert.pem");
      EXPECT_EQ(second->ca_file, first->ca_file);
    } else {
      EXPECT_EQ(second.status().message(), first.status().message());
    }
    // Variables are consulted ahead of the kept result, so this succeeds even after a failed
    // search.
    StatusOr<TrustStore> named = search.Find({"", "", "/c/certs"}, false);
    ASSERT_TRUE(named.ok());
    EXPECT_EQ(named->ca_dir, "/c/certs");
    EXPECT_EQ(named->ca_file, "");
  }
}

// The variables belong to the whole process, so they are unset again before the test ends.
TEST(TrustStoreTest, VariablesAreReadFromTheEnvironment) {
  ::setenv("CURL_CA_BUNDLE", "/x/curl.pem", 1);
  ::setenv("SSL_CERT_FILE", "/x/ssl.pem", 1);
  ::setenv("SSL_CERT_DIR", "/x/dir", 1);
  // The values are copied into strings here, so they outlive the unsetenv calls below.
  TrustStoreVariables variables = TrustStoreVariables::FromEnvironment();
  ::unsetenv("CURL_CA_BUNDLE");
  ::unsetenv("SSL_CERT_FILE");
  ::unsetenv("SSL_CERT_DIR");

  EXPECT_EQ(variables.curl_ca_bundle, "/x/curl.pem");
  EXPECT_EQ(variables.ssl_cert_file, "/x/ssl.pem");
  EXPECT_EQ(variables.ssl_cert_dir, "/x/dir");
}

}  // namespace
}  // namespace client
