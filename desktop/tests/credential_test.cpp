// The credential layer over the memory backend, and the Secret Service backend on a real keyring.
#include "secure_store/credential.hpp"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "secure_store/credential_libsecret.hpp"
#include "secure_store/credential_memory.hpp"
#include "veltora/build_config.hpp"

namespace {

using veltora::auth::credential::BackendError;
using veltora::auth::credential::CredentialBackend;
using veltora::auth::credential::decode_utf16le;
using veltora::auth::credential::default_store;
using veltora::auth::credential::delete_credential;
using veltora::auth::credential::encode_utf16le;
using veltora::auth::credential::Entry;
using veltora::auth::credential::Error;
using veltora::auth::credential::GenericCredential;
using veltora::auth::credential::get_password;
using veltora::auth::credential::MemoryCredentialBackend;
using veltora::auth::credential::open_entry;
using veltora::auth::credential::open_secret_service_backend;
using veltora::auth::credential::Persist;
using veltora::auth::credential::set_default_store;
using veltora::auth::credential::set_password;
using veltora::auth::credential::Store;
using Bytes = std::vector<std::uint8_t>;

// Runs the same credential calls over two backends: one in memory, whose entries, call count and
// failures the tests can see and set, and the Secret Service of the desktop session. A test opens
// an entry from a service and an account, which fixes the target name, and then sets, gets or
// deletes the password through it. The memory tests pin the limits, the encoding and the error
// texts. The keyring tests check what is really stored, and they are skipped when no unlocked
// keyring answers. They remove the targets they opened when they finish.
constexpr std::string_view kService = "example.test.app";
// The refusal texts are compared whole, so a change of wording in the credential layer fails these
// tests. This limit is counted in UTF-8 bytes: 257 two-byte letters make 514 and are refused.
constexpr std::string_view kUserTooLong =
    "Value of 'user' is longer than the platform limit of 513 chars";
constexpr std::string_view kTargetTooLong =
    "Value of 'target' is longer than the platform limit of 32767 chars";
// The 2560 here are bytes of UTF-16, so a value may have 1280 code units of two bytes each.
constexpr std::string_view kValueTooLong =
    "Value of 'password encoded as UTF-16' is longer than the platform limit of 2560 chars";
constexpr std::string_view kBadBlob = "Password data is not valid UTF-8";

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A text that cannot be encoded marks the test as failed but still yields an empty blob, so the
// caller carries on.
Bytes utf16(std::string_view text) {
  auto blob = encode_utf16le(text);
  EXPECT_TRUE(blob.has_value());
  return blob.value_or(Bytes{});
}

// The store shares the backend with the caller, so a test can go on inspecting or changing the
// backend behind an open entry.
std::shared_ptr<const Store> store_over(std::shared_ptr<CredentialBackend> backend) {
  auto store = std::make_shared<Store>();
  store->backend = std::move(backend);
  return store;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty backend and no
// call counted.
class credential_memory : public testing::Test {
 protected:
  // The error text is streamed only when the expectation fails, so error() is never asked of a
  // result that holds an entry. After a failure the test goes on with a default entry.
  Entry entry(std::string_view account, std::string_view service = kService) {
    auto opened = open_entry(store, service, account);
    EXPECT_TRUE(opened.has_value()) << opened.error().text;
    return opened.value_or(Entry{});
  }

  std::shared_ptr<MemoryCredentialBackend> backend = std::make_shared<MemoryCredentialBackend>();
  // Must stay below backend: members are initialised in the order they are declared, and this one
  // reads it.
  std::shared_ptr<const Store> store = store_over(backend);
};

TEST_F(credential_memory, NewEntryIsAGenericCredentialNamedAccountDotService) {
  const Entry e = entry("acct");
  EXPECT_EQ(e.target_name, "acct.example.test.app");
  EXPECT_EQ(e.user_name, "acct");
  EXPECT_EQ(backend->calls, 0) << "opening reads nothing";

  ASSERT_TRUE(set_password(e, "a\xC3\xA9\xF0\x9F\x98\x80"));  // "aé😀"
  // Each UTF-16 unit is stored low byte first. U+00E9 becomes E9 00. U+1F600 needs a pair: less
  // 0x10000 it is 0xF600, whose upper ten bits give D83D and lower ten give DE00, stored as 3D D8
  // 00 DE.
  const GenericCredential expected{
      .target_name = "acct.example.test.app",
      .user_name = "acct",
      .blob = {0x61, 0x00, 0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE},
      .persist = Persist::kEnterprise,
      .comment = "",
      .target_alias = "",
      .flags = 0,
  };
  ASSERT_EQ(backend->entries.size(), 1u);
  EXPECT_EQ(backend->entries.at("acct.example.test.app"), expected);
  EXPECT_EQ(get_password(e).value(), "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST_F(credential_memory, OverwriteReplacesOnlyBlobAndPersistence) {
  const Entry e = entry("acct");
  // Planted straight in the backend, with a user name and persistence that set_password would not
  // choose, so the checks below show which fields a later write keeps.
  backend->entries["acct.example.test.app"] = GenericCredential{
      .target_name = "acct.example.test.app",
      .user_name = "written elsewhere",
      .blob = utf16("old"),
      .persist = Persist::kLocalMachine,
      .comment = "a comment",
      .target_alias = "an alias",
  };
  ASSERT_TRUE(set_password(e, "new"));
  const GenericCredential& after = backend->entries.at("acct.example.test.app");
  EXPECT_EQ(after.user_name, "written elsewhere");
  EXPECT_EQ(after.comment, "a comment");
  EXPECT_EQ(after.target_alias, "an alias");
  EXPECT_EQ(after.persist, Persist::kEnterprise);
  EXPECT_EQ(after.blob, utf16("new"));
  EXPECT_EQ(get_password(e).value(), "new");
}

// Reading and deleting both report a missing entry by its own kind, so a caller can tell nothing
// stored from a keyring that failed. Deleting something absent is not counted as success.
TEST_F(credential_memory, AbsentEntryIsNoEntryNotAFailure) {
  const Entry e = entry("nobody");
  auto read = get_password(e);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kNoEntry);
  auto removed = delete_credential(e);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, Error::Kind::kNoEntry);

  ASSERT_TRUE(set_password(e, "x"));
  EXPECT_TRUE(delete_credential(e));
  EXPECT_TRUE(backend->entries.empty());
}

TEST_F(credential_memory, EmptyValueIsAnEmptyBlobAndReadsAsEmptyText) {
  const Entry e = entry("acct");
  ASSERT_TRUE(set_password(e, ""));
  // The entry must exist with a blob of no bytes. Whether a password is stored depends on the
  // entry, not on the blob's size.
  EXPECT_TRUE(backend->entries.at("acct.example.test.app").blob.empty());
  auto read = get_password(e);
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, "");
}

TEST_F(credential_memory, EntriesOfAnotherServiceAreNotFound) {
  // The service is part of the target name: this writes acct.other.app, while the read below looks
  // for acct.example.test.app.
  ASSERT_TRUE(set_password(entry("acct", "other.app"), "v"));
  auto read = get_password(entry("acct"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kNoEntry);
}

TEST_F(credential_memory, AddressLimits) {
  struct Case {
    std::string name;
    std::string account;
    std::string service;
    std::string_view refusal;  // empty: accepted
  };
  // The target is account, dot and service, so one byte of account leaves room for 32765 of
  // service: 1 + 1 + 32765 = 32767. In the letters case 256 * 2 + 1 = 513 bytes just fit. The last
  // case breaks both limits and expects the user text, which fixes the order of the two checks.
  const std::vector<Case> cases = {
      {"513-byte account", std::string(513, 'a'), std::string(kService), ""},
      {"514-byte account", std::string(514, 'a'), std::string(kService), kUserTooLong},
      {"513 bytes of two-byte letters", repeat("\xC3\xA9", 256) + "a", std::string(kService), ""},
      {"514 bytes of two-byte letters", repeat("\xC3\xA9", 257), std::string(kService),
       kUserTooLong},
      {"empty account", "", std::string(kService), ""},
      {"32767-byte target", "a", std::string(32765, 's'), ""},
      {"32768-byte target", "a", std::string(32766, 's'), kTargetTooLong},
      {"account checked first", std::string(514, 'a'), std::string(40000, 's'), kUserTooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_entry(store, c.service, c.account);
    if (c.refusal.empty()) {
      ASSERT_TRUE(opened) << opened.error().text;
      EXPECT_EQ(opened->target_name, c.account + "." + c.service);
      // An address at the limit must also work for a write and a read, not just for opening.
      ASSERT_TRUE(set_password(*opened, "v"));
      EXPECT_EQ(get_password(*opened).value(), "v");
    } else {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().kind, Error::Kind::kTooLong);
      EXPECT_EQ(opened.error().text, c.refusal);
    }
  }
}

TEST_F(credential_memory, ValueLimitCountsUtf16CodeUnits) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // two code units
  const std::string e_acute = "\xC3\xA9";        // one code unit, two UTF-8 bytes
  struct Case {
    std::string name;
    std::string value;
    bool accepted;
  };
  // A surrogate pair takes two units, so 640 of them fill the 1280 exactly and one more letter is
  // too many. The accented letters take 2560 bytes in UTF-8 but only 1280 units, so a limit
  // counted on the input bytes would not tell these cases apart correctly.
  const std::vector<Case> cases = {
      {"1280 ASCII", std::string(1280, 'x'), true},
      {"1281 ASCII", std::string(1281, 'x'), false},
      {"640 surrogate pairs", repeat(emoji, 640), true},
      {"640 pairs and one more unit", repeat(emoji, 640) + "x", false},
      {"1280 units in 2560 UTF-8 bytes", repeat(e_acute, 1280), true},
  };
  const Entry e = entry("acct");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stored again for each case, so a refused write can be shown to leave the earlier value
    // alone. The call count is taken after this write and so covers only the one under test.
    ASSERT_TRUE(set_password(e, "previous"));
    const int calls_before = backend->calls;
    auto written = set_password(e, c.value);
    if (c.accepted) {
      ASSERT_TRUE(written) << written.error().text;
      EXPECT_EQ(get_password(e).value(), c.value);
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error().kind, Error::Kind::kTooLong);
      EXPECT_EQ(written.error().text, kValueTooLong);
      EXPECT_EQ(backend->calls, calls_before) << "refused before the backend is called";
      EXPECT_EQ(get_password(e).value(), "previous");
    }
  }
}

TEST_F(credential_memory, UndecodableBlobIsAnErrorNotAbsent) {
  // Blobs of odd length cannot be split into two-byte units. The others hold D83D or DE00 without
  // its partner in the right place; the last has both halves, but the low one comes first.
  const std::vector<std::pair<std::string, Bytes>> blobs = {
      {"one byte", {0x61}},
      {"odd length", {0x61, 0x00, 0x62}},
      {"lone high surrogate", {0x3D, 0xD8}},
      {"lone low surrogate", {0x00, 0xDE}},
      {"high surrogate before a letter", {0x3D, 0xD8, 0x61, 0x00}},
      {"pair in reverse order", {0x00, 0xDE, 0x3D, 0xD8}},
  };
  const Entry e = entry("acct");
  for (const auto& [name, blob] : blobs) {
    SCOPED_TRACE(name);
    // Goes round set_password, which stores encoded text and so could not produce these blobs.
    backend->entries[e.target_name] =
        GenericCredential{.target_name = e.target_name, .user_name = "acct", .blob = blob};
    auto read = get_password(e);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Error::Kind::kBadEncoding);
    EXPECT_EQ(read.error().text, kBadBlob);
  }
}

TEST_F(credential_memory, ValueThatIsNotUtf8IsRefusedBeforeTheBackend) {
  const Entry e = entry("acct");
  // In order: a byte that UTF-8 never uses, an overlong form of the slash, the surrogate U+D800, a
  // three-byte sequence cut after two, and U+110000, one past the last code point.
  for (std::string_view value :
       {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "\xE2\x82", "\xF4\x90\x80\x80"}) {
    auto written = set_password(e, value);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind, Error::Kind::kInvalid);
  }
  // Still zero after opening the entry and five refused writes, so the text is checked before even
  // the read that a write starts with.
  EXPECT_EQ(backend->calls, 0);
}

TEST_F(credential_memory, TextsRoundTripThroughTheBlob) {
  using namespace std::string_view_literals;
  const Entry e = entry("acct");
  // The sv suffix keeps the zero byte inside the third text, where a plain C string would end. The
  // last text holds U+FFFF, the highest code point that fits one unit, and U+10FFFF, the highest
  // of all.
  for (std::string_view value :
       {"plain"sv, "Z\xC3\xBCrich \xE2\x80\x93 \xE6\x9D\xB1\xE4\xBA\xAC \xF0\x9F\x98\x80"sv,
        "tab\tline\nnul\0end"sv, "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"sv}) {
    ASSERT_TRUE(set_password(e, value));
    EXPECT_EQ(get_password(e).value(), value);
  }
}

TEST_F(credential_memory, BackendFailuresCarryTheBackendText) {
  const Entry e = entry("acct");
  ASSERT_TRUE(set_password(e, "kept"));
  // Kept to show at the end that none of the failed calls changed the entry.
  const GenericCredential before = backend->entries.at(e.target_name);

  // The backend supplies only a kind and a bare message. The credential layer maps the kind to its
  // own and puts its prefix before the message.
  backend->fail_read = BackendError{BackendError::Kind::kFailure, "boom"};
  auto read = get_password(e);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kPlatformFailure);
  EXPECT_EQ(read.error().text, "Platform failure: boom");
  // The write reads first to keep the existing fields; that failure stops it.
  auto written = set_password(e, "other");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().text, "Platform failure: boom");
  // Each failure is cleared before the next is set. If reads still failed, the write below would
  // stop at its read and never reach the write failure.
  backend->fail_read.reset();

  backend->fail_write = BackendError{BackendError::Kind::kNoStorageAccess, "the keyring is locked"};
  written = set_password(e, "other");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Error::Kind::kNoStorageAccess);
  EXPECT_EQ(written.error().text, "Couldn't access platform storage: the keyring is locked");
  backend->fail_write.reset();

  backend->fail_remove = BackendError{BackendError::Kind::kFailure, "denied"};
  auto removed = delete_credential(e);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().text, "Platform failure: denied");
  backend->fail_remove.reset();

  EXPECT_EQ(backend->entries.at(e.target_name), before);
}

TEST(credential_default_store, MissingStoreHasItsOwnCause) {
  // The default store is shared by the whole process, so it is cleared at the start, whatever ran
  // before, and again at the end.
  set_default_store(nullptr);
  auto opened = open_entry(kService, "acct");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Error::Kind::kNoDefaultStore);
  EXPECT_EQ(opened.error().text,
            "No default store has been set, so cannot search or create entries");

  auto backend = std::make_shared<MemoryCredentialBackend>();
  set_default_store(store_over(backend));
  // The same call that failed above now succeeds, so the default store is looked up each time an
  // entry is opened.
  opened = open_entry(kService, "acct");
  ASSERT_TRUE(opened);
  ASSERT_TRUE(set_password(*opened, "v"));
  EXPECT_EQ(backend->entries.count("acct.example.test.app"), 1u);
  set_default_store(nullptr);
  EXPECT_EQ(default_store(), nullptr);
}

TEST(credential_utf16, DecodesWhatItEncodes) {
  // The text covers one, two, three and four UTF-8 bytes. U+20AC is stored as AC 20, and U+10000,
  // the first code point that needs a pair, as D800 DC00.
  const Bytes blob = utf16("A\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80");  // "Aé€𐀀"
  EXPECT_EQ(blob, (Bytes{0x41, 0x00, 0xE9, 0x00, 0xAC, 0x20, 0x00, 0xD8, 0x00, 0xDC}));
  EXPECT_EQ(decode_utf16le(blob).value(), "A\xC3\xA9\xE2\x82\xAC\xF0\x90\x80\x80");
}

// ---- the Secret Service backend, on the keyring of the session ---------------------------------

struct GObjectUnref {
  // unique_ptr calls its deleter only for a pointer that is not null, so a lookup that found
  // nothing does not reach g_object_unref.
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Skips unless a Secret Service with an unlocked default collection answers on the session bus,
// so no test waits on an unlock prompt.
std::string keyring_unavailable_reason() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0') return "no session bus (DBUS_SESSION_BUS_ADDRESS unset)";
  GError* error = nullptr;
  std::unique_ptr<SecretService, GObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  if (!service) {
    std::string reason = error != nullptr ? error->message : "no Secret Service";
    // The message belongs to the error, so it is copied into the string before the error is freed.
    g_clear_error(&error);
    return reason;
  }
  std::unique_ptr<SecretCollection, GObjectUnref> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  // A missing default collection comes back as null with no error set, so the error has to be
  // looked at first to tell the two apart.
  if (error != nullptr) {
    std::string reason = std::string("no Secret Service: ") + error->message;
    g_clear_error(&error);
    return reason;
  }
  if (!collection) return "the Secret Service has no default collection";
  if (secret_collection_get_locked(collection.get())) return "the default collection is locked";
  // An empty reason means the keyring can be used; SetUp skips the test on anything else.
  return "";
}

// Items of this program's schema with the given target, in every collection.
std::vector<std::unique_ptr<SecretItem, GObjectUnref>> items_with_target(
    const std::string& target) {
  static const std::string schema_name = veltora::auth::credential::secret_schema_name();
  // The table has no copy or free functions and keeps only the pointers, so the target and the
  // schema name must outlive it. It is released after the search, while both are still alive.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>(target.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("xdg:schema"),
                      const_cast<char*>(schema_name.c_str()));
  GError* error = nullptr;
  std::unique_ptr<SecretService, GObjectUnref> service(
      secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  // Without SECRET_SEARCH_ALL only the first match would be returned, and the tests that expect
  // exactly one item could not notice a duplicate.
  GList* found = secret_service_search_sync(
      service.get(), nullptr, attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr,
      &error);
  g_hash_table_unref(attributes);
  EXPECT_EQ(error, nullptr) << (error != nullptr ? error->message : "");
  g_clear_error(&error);
  std::vector<std::unique_ptr<SecretItem, GObjectUnref>> items;
  // The caller owns both the list and a reference to each item. The unique_ptrs take over the
  // references, so only the list nodes are freed afterwards.
  for (GList* l = found; l != nullptr; l = l->next) items.emplace_back(SECRET_ITEM(l->data));
  g_list_free(found);
  return items;
}

// Works on the user's real keyring, so the targets a test uses are noted and removed when it ends.
class credential_secret_service : public testing::Test {
 protected:
  // Skipping or failing here keeps the test body from running, but TearDown still runs.
  void SetUp() override {
    if (const std::string reason = keyring_unavailable_reason(); !reason.empty()) {
      GTEST_SKIP() << "Secret Service not reachable: " << reason;
    }
    auto opened = open_secret_service_backend();
    ASSERT_TRUE(opened) << opened.error();
    backend = *opened;
    store = store_over(backend);
    // A service name of its own keeps the test away from any real entry.
    service = "test.veltora.credential." + std::to_string(::getpid());
  }

  void TearDown() override {
    // Null when SetUp skipped the test or could not open the backend; there is nothing to remove
    // then.
    if (!backend) return;
    // The result is dropped because a target may never have been written, or the test may have
    // deleted it already.
    for (const std::string& target : targets) (void)backend->remove(target);
  }

  // The target is noted as soon as the entry is opened, before anything is written, so it is
  // cleaned up even when an assertion ends the test early.
  Entry entry(std::string_view account) {
    auto opened = open_entry(store, service, account);
    EXPECT_TRUE(opened.has_value()) << opened.error().text;
    if (opened) targets.push_back(opened->target_name);
    return opened.value_or(Entry{});
  }

  std::shared_ptr<CredentialBackend> backend;
  std::shared_ptr<const Store> store;
  std::string service;
  std::vector<std::string> targets;
};

TEST_F(credential_secret_service, WritesReadsAndDeletesOneItem) {
  const Entry e = entry("org-a");
  auto read = get_password(e);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kNoEntry);
  auto removed = delete_credential(e);
  ASSERT_FALSE(removed);
  EXPECT_EQ(removed.error().kind, Error::Kind::kNoEntry);

  const std::string value = "{\"org_name\":\"Z\xC3\xBCrich \xF0\x9F\x98\x80\"}";
  ASSERT_TRUE(set_password(e, value));
  EXPECT_EQ(get_password(e).value(), value);

  // Reads from the backend directly to see the fields that get_password does not return.
  auto raw = backend->read(e.target_name);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->user_name, "org-a");
  EXPECT_EQ(raw->blob, utf16(value));
  EXPECT_EQ(raw->persist, Persist::kEnterprise);

  auto items = items_with_target(e.target_name);
  ASSERT_EQ(items.size(), 1u);
  // The label is a newly allocated string that the caller must release with g_free.
  std::unique_ptr<char, decltype(&g_free)> label(secret_item_get_label(items[0].get()), g_free);
  EXPECT_NE(std::string(label.get()).find(std::string(veltora::build::kProductName)),
            std::string::npos);

  ASSERT_TRUE(delete_credential(e));
  read = get_password(e);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kNoEntry);
  // Asks the keyring itself, not the backend, so the item must really be gone and not merely be
  // reported as absent.
  EXPECT_TRUE(items_with_target(e.target_name).empty());
}

TEST_F(credential_secret_service, OverwriteKeepsTheItemAndItsFields) {
  const Entry e = entry("org-b");
  // Written through the backend, so the item starts with fields that set_password would not set.
  // The two writes that follow must each replace the blob and carry the other fields along.
  ASSERT_TRUE(backend->write(GenericCredential{.target_name = e.target_name,
                                               .user_name = "written elsewhere",
                                               .blob = utf16("old"),
                                               .comment = "a comment",
                                               .target_alias = "an alias"}));
  ASSERT_TRUE(set_password(e, "new"));
  ASSERT_TRUE(set_password(e, "newer"));

  auto raw = backend->read(e.target_name);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->user_name, "written elsewhere");
  EXPECT_EQ(raw->comment, "a comment");
  EXPECT_EQ(raw->target_alias, "an alias");
  EXPECT_EQ(get_password(e).value(), "newer");
  // Three writes and still one item: a write that added instead of replacing would leave more.
  EXPECT_EQ(items_with_target(e.target_name).size(), 1u);
}

TEST_F(credential_secret_service, BlobsAreStoredByteForByte) {
  const Entry e = entry("org-c");
  ASSERT_TRUE(set_password(e, ""));
  auto raw = backend->read(e.target_name);
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->blob.empty());
  EXPECT_EQ(get_password(e).value(), "") << "an empty value is not an absent entry";

  Bytes every_byte;
  for (int b = 0; b < 256; ++b) every_byte.push_back(static_cast<std::uint8_t>(b));
  // The blobs include zero bytes, bytes that are not valid text and an odd length, so none may be
  // treated as a string. The order matters: the last one ends in a lone D83D, and the read after
  // the loop relies on it being what is stored.
  for (const Bytes& blob : {every_byte, Bytes{0x61}, Bytes{0x00, 0x00, 0x3D, 0xD8}}) {
    ASSERT_TRUE(backend->write(
        GenericCredential{.target_name = e.target_name, .user_name = "org-c", .blob = blob}));
    raw = backend->read(e.target_name);
    ASSERT_TRUE(raw);
    EXPECT_EQ(raw->blob, blob);
  }
  auto read = get_password(e);  // ends with a lone surrogate
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kBadEncoding);
  EXPECT_EQ(read.error().text, kBadBlob);
}

TEST_F(credential_secret_service, EntriesOfAnotherServiceAreNotFound) {
  const Entry mine = entry("org-d");
  auto other = open_entry(store, service + ".other", "org-d");
  ASSERT_TRUE(other);
  // The helper opens entries only under the fixture's own service, so this target has to be noted
  // by hand for TearDown.
  targets.push_back(other->target_name);
  ASSERT_TRUE(set_password(*other, "v"));
  auto read = get_password(mine);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, Error::Kind::kNoEntry);
}

TEST_F(credential_secret_service, AccountWithNulIsRefusedRatherThanShortened) {
  using namespace std::string_view_literals;
  const Entry shortened = entry("org-e");
  // The sv suffix keeps the zero byte in the account. A C string made from this target would end
  // at the zero and name just org-e, which is why the last check searches for that exact target.
  const Entry with_nul = entry("org-e\0x"sv);
  auto written = set_password(with_nul, "v");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, Error::Kind::kPlatformFailure);
  EXPECT_EQ(get_password(shortened).error().kind, Error::Kind::kNoEntry);
  EXPECT_TRUE(items_with_target("org-e").empty());
}

}  // namespace
