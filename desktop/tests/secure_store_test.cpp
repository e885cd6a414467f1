// The six secure-store operations over the memory backend, and once over the session's keyring.
#include "secure_store/secure_store.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "secure_store/credential.hpp"
#include "secure_store/credential_memory.hpp"
#include "stored_token.hpp"
#include "veltora/build_config.hpp"

namespace {

using veltora::auth::delete_active_org;
using veltora::auth::delete_token;
using veltora::auth::init_secure_store;
using veltora::auth::install_secure_store;
using veltora::auth::read_active_org;
using veltora::auth::read_token;
using veltora::auth::StoredToken;
using veltora::auth::write_active_org;
using veltora::auth::write_stored_token_json;
using veltora::auth::write_token;
using veltora::auth::credential::BackendError;
using veltora::auth::credential::encode_utf16le;
using veltora::auth::credential::GenericCredential;
using veltora::auth::credential::MemoryCredentialBackend;
using veltora::auth::credential::Persist;
using veltora::auth::credential::set_default_store;
using Bytes = std::vector<std::uint8_t>;

// Starts the error of an operation that fails before it reaches an entry, here for an over-long
// account or when no store is set. Failures further on start with the operation's own phrase.
constexpr std::string_view kOpenPhrase = "Could not open the secure store: ";
constexpr std::string_view kUserTooLong =
    "Value of 'user' is longer than the platform limit of 513 chars";

// Builds the map key by hand rather than asking the code under test: "org-1" becomes "org-1."
// followed by the build's identifier. That suffix is what keeps two applications' entries apart.
std::string target(std::string_view account) {
  return std::string(account) + "." + std::string(veltora::build::kIdentifier);
}

// Takes only text that converts, since value() is called without a check.
Bytes utf16(std::string_view text) { return encode_utf16le(text).value(); }

// Only the organisation id varies, so two samples of the same id compare equal and a test can
// build its expected value again instead of keeping the first.
StoredToken sample(std::string org_id) {
  return StoredToken{
      .access_token = "test-access",
      .expires_at = 1767225600000,
      .org_id = std::move(org_id),
      .org_name = "Acme",
      .user_id = "user-1",
      .email = "someone@example.com",
      .client_id = "client-desktop",
  };
}

// The test and the installed store share one backend, so a test can look at or alter the entries
// behind the store's back. Each test gets a new fixture and with it an empty backend.
class secure_store : public testing::Test {
 protected:
  void SetUp() override { install_secure_store(backend); }
  // The default store outlives the fixture, so it is reset here; a later test would otherwise
  // still find this test's backend.
  void TearDown() override { set_default_store(nullptr); }

  // Writes straight into the map, past the store's encoding and length checks, so that a test can
  // read back blobs that write_token would not produce. An entry already under the account is
  // replaced.
  void plant(std::string_view account, Bytes blob) {
    backend->entries[target(account)] = GenericCredential{
        .target_name = target(account), .user_name = std::string(account), .blob = std::move(blob)};
  }

  std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
};

TEST_F(secure_store, MissingEntriesReadAsNullAndClearAsSuccess) {
  // The result has two layers: the outer one tells whether the read worked, the inner one whether
  // there was an entry. A missing entry is a success with an empty inner value.
  auto token = read_token("org-1");
  ASSERT_TRUE(token) << token.error();
  EXPECT_FALSE(token->has_value());
  auto active = read_active_org();
  ASSERT_TRUE(active) << active.error();
  EXPECT_FALSE(active->has_value());
  EXPECT_TRUE(delete_token("org-1"));
  EXPECT_TRUE(delete_active_org());
}

TEST_F(secure_store, SaveStoresTheJsonUnderTheRecordsOwnOrgId) {
  const StoredToken token = sample("org-1");
  ASSERT_TRUE(write_token(token));

  ASSERT_EQ(backend->entries.size(), 1u);
  // Refers into the backend's map, so it may be read only while the entry exists; the delete at
  // the end of this test removes it.
  const GenericCredential& stored = backend->entries.at(target("org-1"));
  EXPECT_EQ(stored.user_name, "org-1");
  EXPECT_EQ(stored.blob, utf16(write_stored_token_json(token)));
  EXPECT_EQ(stored.persist, Persist::kEnterprise);
  EXPECT_EQ(read_token("org-1").value(), token);

  // Saving again replaces the blob only.
  backend->entries.at(target("org-1")).user_name = "kept";
  StoredToken repaired = token;
  // The organisation id is unchanged, so the save goes to the same key and the count stays at one.
  // The "kept" user name planted above would be lost if the save rebuilt the whole entry.
  repaired.user_id = "user-2";
  ASSERT_TRUE(write_token(repaired));
  ASSERT_EQ(backend->entries.size(), 1u);
  EXPECT_EQ(backend->entries.at(target("org-1")).user_name, "kept");
  EXPECT_EQ(read_token("org-1").value(), repaired);

  ASSERT_TRUE(delete_token("org-1"));
  EXPECT_TRUE(backend->entries.empty());
  EXPECT_FALSE(read_token("org-1").value().has_value());
}

TEST_F(secure_store, LoadedRecordSavedBackIsStoredByteForByteTheSame) {
  StoredToken token = sample("org-1");
  // Mixes UTF-8 sequences of two, three and four bytes; the four-byte one needs a surrogate pair
  // in UTF-16.
  token.org_name = "Z\xC3\xBCrich \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80";
  ASSERT_TRUE(write_token(token));
  // A copy, because the second save overwrites the entry it came from.
  const Bytes first = backend->entries.at(target("org-1")).blob;

  auto loaded = read_token("org-1");
  // Checks both layers, the read and the presence of a record, before the double dereference below
  // relies on them.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(**loaded, token);
  ASSERT_TRUE(write_token(**loaded));
  EXPECT_EQ(backend->entries.at(target("org-1")).blob, first);
}

TEST_F(secure_store, StoredTextInAnotherKeyOrderWithAnExtraKeyReads) {
  plant("org-1",
        utf16(R"({"client_id":"c","email":"","user_id":"","org_name":"N","org_id":"org-1",)"
              R"("expires_at":-5,"access_token":"a","later":[1,{"x":null}]})"));
  auto loaded = read_token("org-1");
  ASSERT_TRUE(loaded && *loaded);
  // The values are positional and follow the member order of StoredToken, so the two empty strings
  // are user_id and email. The negative expiry is kept as it is and the unknown "later" key is
  // ignored.
  EXPECT_EQ(**loaded, (StoredToken{"a", -5, "org-1", "N", "", "", "c"}));
}

TEST_F(secure_store, ValueLimitIsTheJsonLengthInUtf16CodeUnits) {
  StoredToken token = sample("org-1");
  token.access_token.clear();
  // Measured with an empty access token, this is the cost of everything else in the record. With
  // ASCII only, bytes and UTF-16 code units are the same number.
  const std::size_t base = write_stored_token_json(token).size();  // ASCII only
  // Keeps the unsigned subtraction below from wrapping round.
  ASSERT_LT(base, 1280u);

  // Fills the JSON to exactly 1280 code units. At two bytes each that gives the 2560 bytes
  // expected below, the largest blob accepted.
  token.access_token.assign(1280 - base, 'x');
  ASSERT_TRUE(write_token(token));
  const Bytes kept = backend->entries.at(target("org-1")).blob;
  EXPECT_EQ(kept.size(), 2560u);

  // One more character makes 1281 code units, or 2562 bytes, which is just over the limit.
  StoredToken longer = token;
  longer.access_token.push_back('x');
  // Taken after the successful save, so an unchanged count shows that the longer record was
  // refused before any backend call and could not have damaged the stored one.
  const int calls = backend->calls;
  auto refused = write_token(longer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "Could not save the session securely: Value of 'password encoded as UTF-16' is longer "
            "than the platform limit of 2560 chars");
  EXPECT_EQ(backend->calls, calls);
  EXPECT_EQ(backend->entries.at(target("org-1")).blob, kept);
  EXPECT_EQ(read_token("org-1").value(), token);
}

TEST_F(secure_store, OrganisationIdOf514BytesFailsToOpenAnd513Works) {
  // One byte over the limit of 513. The id is the account of a token entry, so saving, loading and
  // clearing all fail with the same opening error.
  const std::string too_long(514, 'o');
  const std::string expected = std::string(kOpenPhrase) + std::string(kUserTooLong);
  auto saved = write_token(sample(too_long));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), expected);
  auto loaded = read_token(too_long);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), expected);
  auto cleared = delete_token(too_long);
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error(), expected);
  // Here the id is the blob under the fixed "active-org" account, where the 2560-byte limit
  // applies: 514 ASCII characters take 1028 bytes.
  auto remembered = write_active_org(too_long);  // the value is not an address: fits
  EXPECT_TRUE(remembered) << remembered.error();
  // The one successful write accounts for both calls, so the three refused token operations added
  // none.
  EXPECT_EQ(backend->calls, 2) << "only the active-org write reached the backend";

  const std::string longest(513, 'o');
  ASSERT_TRUE(write_token(sample(longest)));
  EXPECT_EQ(read_token(longest).value(), sample(longest));
  EXPECT_TRUE(delete_token(longest));
}

TEST_F(secure_store, EmptyOrganisationIdIsUsedAsItIs) {
  ASSERT_TRUE(write_token(sample("")));
  // With an empty account the key is just the dot and the identifier; the id is neither rejected
  // nor replaced by a default.
  EXPECT_EQ(backend->entries.count("." + std::string(veltora::build::kIdentifier)), 1u);
  EXPECT_EQ(read_token("").value(), sample(""));
  EXPECT_TRUE(delete_token(""));
  EXPECT_TRUE(backend->entries.empty());
}

TEST_F(secure_store, TextThatIsNotASessionReadsAsNullAndStays) {
  // In order: an empty blob, text that is not JSON, an object without most of its keys, a valid
  // record with trailing text, and a record that repeats a key. All of them decode as text, so
  // they read as no session rather than as an error.
  const std::vector<std::string> texts = {
      "",
      "not json",
      "{\"org_id\":\"org-1\"}",
      write_stored_token_json(sample("org-1")) + " x",
      R"({"access_token":"a","access_token":"b","expires_at":1,"org_id":"o","org_name":"n",)"
      R"("user_id":"","email":"","client_id":"c"})",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    plant("org-1", utf16(text));
    auto loaded = read_token("org-1");
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(loaded->has_value());
    EXPECT_EQ(backend->entries.count(target("org-1")), 1u) << "the entry is left in place";
  }
}

TEST_F(secure_store, UndecodableBlobIsAReadFailure) {
  // Three bytes cannot be whole UTF-16 code units, as the last one lacks its second half. Unlike
  // text that is merely not a session, this is reported as an error.
  plant("org-1", Bytes{0x7B, 0x00, 0x7D});
  auto loaded = read_token("org-1");
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error(), "Could not read the secure store: Password data is not valid UTF-8");

  // Read as little-endian this is the single unit 0xDC00, a low surrogate with no high one before
  // it.
  plant("active-org", Bytes{0x00, 0xDC});
  auto active = read_active_org();
  ASSERT_FALSE(active);
  EXPECT_EQ(active.error(),
            "Could not read the selected organization: Password data is not valid UTF-8");
}

TEST_F(secure_store, EmptyActiveOrgIsAnEmptyBlobAndReadsAsEmptyText) {
  ASSERT_TRUE(write_active_org(""));
  const GenericCredential& stored = backend->entries.at(target("active-org"));
  // An empty selection is an entry with a zero-length blob, which must stay distinct from no entry
  // at all: the first reads as "", the second as null.
  EXPECT_TRUE(stored.blob.empty());
  EXPECT_EQ(stored.user_name, "active-org");
  auto active = read_active_org();
  ASSERT_TRUE(active);
  ASSERT_TRUE(active->has_value()) << "the empty text, not null";
  EXPECT_EQ(**active, "");

  ASSERT_TRUE(delete_active_org());
  EXPECT_FALSE(read_active_org().value().has_value());
}

TEST_F(secure_store, TwoSignInsKeepTwoSessionsAndSelectTheLater) {
  for (const char* org : {"org-a", "org-b"}) {
    ASSERT_TRUE(write_token(sample(org)));
    ASSERT_TRUE(write_active_org(org));
  }
  // Two sessions, each under its own organisation, and one "active-org" entry that the second pass
  // overwrote.
  EXPECT_EQ(backend->entries.size(), 3u);
  EXPECT_EQ(read_active_org().value(), "org-b");
  EXPECT_EQ(read_token("org-a").value(), sample("org-a"));
  EXPECT_EQ(read_token("org-b").value(), sample("org-b"));
}

TEST_F(secure_store, EntriesOfAnotherApplicationAreNotSeen) {
  for (const char* account : {"org-1", "active-org"}) {
    // The accounts match the ones read below and only the suffix differs, so a lookup by account
    // alone would find these entries.
    const std::string other = std::string(account) + ".another.application";
    backend->entries[other] =
        GenericCredential{.target_name = other,
                          .user_name = account,
                          .blob = utf16(account == std::string_view("org-1")
                                            ? write_stored_token_json(sample("org-1"))
                                            : std::string("org-1"))};
  }
  EXPECT_FALSE(read_token("org-1").value().has_value());
  EXPECT_FALSE(read_active_org().value().has_value());
  // Succeeds because this application has no such entry; the count below shows that the other
  // application's two were left alone.
  EXPECT_TRUE(delete_token("org-1"));
  EXPECT_EQ(backend->entries.size(), 2u);
}

// Each operation with its failure phrase and the backend call that fails under it.
struct Operation {
  std::string name;
  std::function<std::optional<std::string>()> run;  // the failure text, if any
  // The text expected before the cause when the backend itself fails.
  std::string phrase;
  // A pointer to member rather than to a backend, so the table can be built without one; the test
  // applies it to its own fixture's backend to switch the failure on and off.
  std::optional<BackendError> MemoryCredentialBackend::*failing;
};

// Reduces results of different value types to one shape for the table. Success becomes nullopt,
// which never equals an expected error text, so an operation that wrongly succeeds fails the
// comparison.
template <typename T>
std::optional<std::string> failure_of(const std::expected<T, std::string>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// The lambdas look up the default store when they run, not when the table is built, so the same
// table serves with a failing backend and with no store at all.
std::vector<Operation> operations() {
  return {
      {"read_active_org", [] { return failure_of(read_active_org()); },
       "Could not read the selected organization: ", &MemoryCredentialBackend::fail_read},
      {"write_active_org", [] { return failure_of(write_active_org("org-1")); },
       "Could not remember the selected organization: ", &MemoryCredentialBackend::fail_write},
      {"delete_active_org", [] { return failure_of(delete_active_org()); },
       "Could not clear the selected organization: ", &MemoryCredentialBackend::fail_remove},
      {"read_token", [] { return failure_of(read_token("org-1")); },
       "Could not read the secure store: ", &MemoryCredentialBackend::fail_read},
      {"write_token", [] { return failure_of(write_token(sample("org-1"))); },
       "Could not save the session securely: ", &MemoryCredentialBackend::fail_write},
      {"delete_token", [] { return failure_of(delete_token("org-1")); },
       "Could not clear the session: ", &MemoryCredentialBackend::fail_remove},
  };
}

TEST_F(secure_store, BackendFailuresFollowTheOperationsPhrase) {
  // Each kind of backend error adds its own words before the message, so a full text reads "Could
  // not clear the session: Platform failure: the service said no".
  const std::vector<std::pair<BackendError, std::string>> errors = {
      {{BackendError::Kind::kFailure, "the service said no"},
       "Platform failure: the service said no"},
      {{BackendError::Kind::kNoStorageAccess, "no provider"},
       "Couldn't access platform storage: no provider"},
  };
  for (const Operation& op : operations()) {
    for (const auto& [error, cause] : errors) {
      SCOPED_TRACE(op.name + " / " + cause);
      // Both entries are written anew in each pass, while no failure is switched on, so that reads
      // and deletes have something to act on. The selection is "org-0" because the table writes
      // "org-1", so a write that got through would show.
      ASSERT_TRUE(write_token(sample("org-1")));
      ASSERT_TRUE(write_active_org("org-0"));
      const auto before = backend->entries;
      (*backend).*op.failing = error;
      EXPECT_EQ(op.run(), op.phrase + cause);
      (*backend).*op.failing = std::nullopt;
      EXPECT_EQ(backend->entries, before) << "a failed call changes nothing";
    }
  }
}

TEST_F(secure_store, WithoutAStoreEveryOperationFailsToOpen) {
  // Undoes SetUp. The fixture still holds the backend, so its call count can show that nothing
  // reached it.
  set_default_store(nullptr);
  for (const Operation& op : operations()) {
    SCOPED_TRACE(op.name);
    EXPECT_EQ(op.run(),
              "Could not open the secure store: No default store has been set, so "
              "cannot search or create entries");
  }
  EXPECT_EQ(backend->calls, 0);
}

// ---- init_secure_store -------------------------------------------------------------------------

TEST(secure_store_init_DeathTest, WithoutASessionBusReportsWhyAndInstallsNothing) {
  // In this style the child process runs the test binary afresh up to this test instead of going
  // on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child, so its environment changes do not reach the other tests. Exit
  // code 3 marks an init that unexpectedly worked. The second line on standard error comes from a
  // read after the failed init and shows that no store was left installed.
  EXPECT_EXIT(
      {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/veltora-test-bus", 1);
        ::unsetenv("DISPLAY");
        auto installed = init_secure_store();
        if (installed) std::_Exit(3);
        std::fprintf(stderr, "%s\n", installed.error().c_str());
        auto after = read_active_org();
        std::fprintf(stderr, "%s\n", after ? "read" : after.error().c_str());
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "Could not open Windows Credential Manager: .+\n"
      "Could not open the secure store: No default store has been set");
}

// Tells whether the keyring test can run here, and fills `reason` only when it answers false.
bool keyring_reachable(std::string& reason) {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') {
    reason = "no session bus (DBUS_SESSION_BUS_ADDRESS unset)";
    return false;
  }
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  // Reached with a service only if the first call succeeded, so `error` is still null when it is
  // passed again, as GLib requires.
  SecretCollection* collection = service == nullptr ? nullptr
                                                    : secret_collection_for_alias_sync(
                                                          service, SECRET_COLLECTION_DEFAULT,
                                                          SECRET_COLLECTION_NONE, nullptr, &error);
  // A locked collection counts as unusable too. This has to be worked out before the collection is
  // released below.
  bool usable = collection != nullptr && !secret_collection_get_locked(collection);
  if (!usable) {
    // Copies the message before the error is freed. The lookup can also find no default collection
    // without setting an error, hence the fixed text.
    reason = error != nullptr ? error->message : "no unlocked default collection";
  }
  g_clear_error(&error);
  if (collection != nullptr) g_object_unref(collection);
  if (service != nullptr) g_object_unref(service);
  return usable;
}

TEST(secure_store_keyring, SessionRoundTripThroughTheSecretService) {
  std::string reason;
  // A machine without a usable keyring skips the test rather than failing it.
  if (!keyring_reachable(reason)) GTEST_SKIP() << "Secret Service not reachable: " << reason;
  ASSERT_TRUE(init_secure_store());

  // An organisation of its own; the selected-organisation entry is left alone.
  const std::string org = "veltora-test-" + std::to_string(::getpid());
  StoredToken token = sample(org);
  token.org_name = "Z\xC3\xBCrich \xF0\x9F\x98\x80";
  // value() throws if the read itself failed, so this checks both that the keyring answered and
  // that it has no entry for this organisation.
  EXPECT_FALSE(read_token(org).value().has_value());
  ASSERT_TRUE(write_token(token));
  EXPECT_EQ(read_token(org).value(), token);
  token.user_id = "user-2";
  ASSERT_TRUE(write_token(token));
  EXPECT_EQ(read_token(org).value(), token);
  ASSERT_TRUE(delete_token(org));
  EXPECT_FALSE(read_token(org).value().has_value());
  // Clearing an entry that is already gone is a success here as well, as with the memory backend.
  EXPECT_TRUE(delete_token(org));
  // There is no fixture to do this: init_secure_store installed a store for the whole process.
  set_default_store(nullptr);
}

}  // namespace
