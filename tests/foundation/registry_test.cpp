// CV_RegKey on the real registry (windows, under Wine with the build's own prefix) and on the
// native store (pointed at a temporary folder by the test environment).
#include "foundation/registry/reg_key.h"
#include "support/test_support.h"

#include <string>

namespace {

// Each test works below its own key, removed afterwards.
class RegKeyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own key, Software\TarnCoreTests\<test name>, so tests cannot see each
        // other's values.
        path = std::string("Software\\TarnCoreTests\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The key may not exist, and DeleteKeyTree reports that by throwing a long, which is
        // ignored here and in TearDown.
        try {
            CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, path.c_str());  // left by an earlier run
        } catch (long) {
        }
    }
    void TearDown() override
    {
        try {
            CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, path.c_str());
        } catch (long) {
        }
    }
    std::string path;
};

// Runs f and returns the long it throws, or 0 if it returns normally. Only capture-less lambdas
// convert to this function pointer, which is why the tests pass the key as an argument.
long ErrorOf(void (*f)(CV_RegKey&), CV_RegKey& key)
{
    try {
        f(key);
    } catch (long e) {
        return e;
    }
    return 0;
}

TEST_F(RegKeyTest, ValuesKeepTheirTypes)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, path.c_str(), true);
    key.SetString("Name", "Harbour");
    key.SetNumber("Count", 42);
    // A null text stores a value that reads back as a CV_String with a null Raw(); a null name
    // addresses the key's default value.
    key.SetString("Empty", nullptr);
    key.SetString(nullptr, "default value");
    CV_String text("old");
    key.GetString("name", text);  // names ignore case
    EXPECT_STREQ(text.Text(), "Harbour");
    key.GetString("Empty", text);
    EXPECT_EQ(text.Raw(), nullptr);
    key.GetString(nullptr, text);
    EXPECT_STREQ(text.Text(), "default value");
    CV_UInt32 number = 0;
    key.GetNumber("COUNT", number);
    EXPECT_EQ(number, 42u);
    // Reading a value as the wrong type fails with CV_E_FAIL instead of converting it; a missing
    // name fails the same way.
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { CV_String s; k.GetString("Count", s); }, key), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { CV_UInt32 n; k.GetNumber("Name", n); }, key), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { CV_UInt32 n; k.GetNumber("Missing", n); }, key), CV_E_FAIL);

    // Four values were written, counting the unnamed default value, so all four names are
    // expected.
    CV_TypedArray<CV_String> names(4);
    key.ListValueNames(names);
    ASSERT_EQ(names.Count(), 4u);
    bool found = false;  // the order of enumeration is the system's own
    for (CV_UInt32 i = 0; i < names.Count(); ++i) found = found || std::string(names[i].Text()) == "Name";
    EXPECT_TRUE(found) << "names are kept as first written";

    key.DeleteValue("Name");
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { CV_String s; k.GetString("Name", s); }, key), CV_E_FAIL);
    // Deleting a value that is already gone is an error, not a no-op.
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { k.DeleteValue("Name"); }, key), CV_E_FAIL);
}

TEST_F(RegKeyTest, ValuesLargerThanTheBufferAreRefusedWhole)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, path.c_str(), true);
    std::string fits(1023, 'f');
    std::string tooLong(1024, 't');
    // 1023 characters plus the terminator are exactly 1024 bytes, so this value is read. TooLong
    // needs 1025 bytes, and GetString fails with CV_E_FAIL instead of returning a cut string.
    key.SetString("Fits", fits.c_str());  // 1024 bytes with the terminator
    key.SetString("TooLong", tooLong.c_str());
    CV_String text("kept");
    key.GetString("Fits", text);
    EXPECT_EQ(text.Text(), fits);
    text = "kept";
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { CV_String s("kept"); k.GetString("TooLong", s); }, key), CV_E_FAIL);
}

TEST_F(RegKeyTest, ClosedAndReadOnlyKeysRefuseWork)
{
    CV_RegKey closed;
    // Every operation on a key that was never opened fails with CV_E_FAIL, and a failed Open
    // leaves the key closed.
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { k.SetNumber("x", 1); }, closed), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { CV_TypedArray<CV_String> n(1); k.ListValueNames(n); }, closed), CV_E_FAIL);
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { k.Open(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\NoSuchKey", false); }, closed), CV_E_FAIL);
    EXPECT_FALSE(closed.IsOpen());

    CV_RegKey writer;
    writer.Create(HKEY_CURRENT_USER, path.c_str(), true);
    writer.SetNumber("n", 1);
    CV_RegKey reader;
    // Opened with false, so reads work while the SetNumber below fails with CV_E_FAIL.
    reader.Open(HKEY_CURRENT_USER, path.c_str(), false);
    CV_UInt32 n = 0;
    reader.GetNumber("n", n);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) { k.SetNumber("n", 2); }, reader), CV_E_FAIL);
    reader.Close();
    reader.Close();  // closing twice is harmless
}

TEST_F(RegKeyTest, CopyValueTakesTypeAndBytes)
{
    CV_RegKey from, to;
    from.Create(HKEY_CURRENT_USER, (path + "\\From").c_str(), true);
    to.Create(HKEY_CURRENT_USER, (path + "\\To").c_str(), true);
    from.SetNumber("Colour", 0x00FF8000);
    to.SetString("Colour", "replaced");
    // The copy replaces the string in the destination with the number, so both type and data come
    // from the source.
    to.CopyValueFrom(from, "Colour");
    CV_UInt32 colour = 0;
    to.GetNumber("Colour", colour);
    EXPECT_EQ(colour, 0x00FF8000u);
    to.SetString("Other", "stays");
    // The path is this test's own key, so TearDown removes Empty too. Copying a name the source
    // lacks fails and leaves the destination's value of that name as it was.
    EXPECT_EQ(ErrorOf([](CV_RegKey& k) {
                  CV_RegKey empty;
                  empty.Create(HKEY_CURRENT_USER, "Software\\TarnCoreTests\\CopyValueTakesTypeAndBytes\\Empty", true);
                  k.CopyValueFrom(empty, "Other");
              },
              to),
              CV_E_FAIL);
    CV_String other;
    to.GetString("Other", other);
    EXPECT_STREQ(other.Text(), "stays");
}

TEST_F(RegKeyTest, DeleteKeyTreeRemovesNestedKeys)
{
    {
        CV_RegKey key;
        key.Create(HKEY_CURRENT_USER, (path + "\\a\\b\\c").c_str(), true);
        key.SetNumber("deep", 1);
        key.Create(HKEY_CURRENT_USER, (path + "\\a\\d").c_str(), true);
        key.Create(HKEY_CURRENT_USER, (path + "\\e").c_str(), true);
    }
    // The system itself refuses to delete a key that has subkeys.
    EXPECT_NE(RegDeleteKeyA(HKEY_CURRENT_USER, (path + "\\a").c_str()), ERROR_SUCCESS);
    // The whole tree, including path itself and nested keys such as a\b\c, must be gone
    // afterwards, which the open below confirms with ERROR_FILE_NOT_FOUND.
    CV_RegKey::DeleteKeyTree(HKEY_CURRENT_USER, path.c_str());
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKeyTest, EnumerationAndBufferRulesOfTheSystem)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, path.c_str(), true);
    key.SetString("Value", "0123456789");
    HKEY h = key.Handle();
    DWORD type = 0, size = 4;
    BYTE small[4];
    // Ten characters plus the terminator need 11 bytes, so a 4-byte buffer gets ERROR_MORE_DATA
    // with size set to 11. A null buffer only reports the size and succeeds.
    EXPECT_EQ(RegQueryValueExA(h, "Value", nullptr, &type, small, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    size = 0;
    EXPECT_EQ(RegQueryValueExA(h, "Value", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    char name[16];
    DWORD nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(h, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "Value");
    // The returned name length leaves out the terminator: "Value" gives 5.
    EXPECT_EQ(nameSize, 5u);
    nameSize = sizeof name;
    // Index 1 is past the only value; the key has no subkeys, so index 0 of the subkeys is already
    // past the end.
    EXPECT_EQ(RegEnumValueA(h, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    nameSize = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(h, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegQueryValueExA(h, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

// A handle whose key was deleted refuses every operation with ERROR_KEY_DELETED, also once a new
// key has been made right after the deletion (the first to take whatever the old one freed), and
// never reads or changes that key.
TEST_F(RegKeyTest, AHandleToADeletedKeyReachesNoOtherKey)
{
    const std::string gone = path + "\\Gone";
    HKEY stale = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, gone.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &stale, nullptr),
              ERROR_SUCCESS);
    // The handle stays open after its key is deleted; Fresh is created right after so that it can
    // take over what the deletion freed.
    ASSERT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, gone.c_str()), ERROR_SUCCESS);
    CV_RegKey fresh;
    fresh.Create(HKEY_CURRENT_USER, (path + "\\Fresh").c_str(), true);
    fresh.SetString("kept", "fresh");

    struct Case {
        const char* what;
        LONG (*call)(HKEY);
    };
    // Each case is a capture-less lambda that runs one registry call on the stale handle and
    // closes any key it opened, so a wrongly successful case leaks no handle.
    static const Case cases[] = {
        {"set a value",
         [](HKEY h) { return RegSetValueExA(h, "stray", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2); }},
        {"query a value",
         [](HKEY h) {
             DWORD size = 0;
             return RegQueryValueExA(h, "kept", nullptr, nullptr, nullptr, &size);
         }},
        {"delete a value", [](HKEY h) { return RegDeleteValueA(h, "kept"); }},
        {"enumerate values",
         [](HKEY h) {
             char name[64];
             DWORD size = sizeof name;
             return RegEnumValueA(h, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
         }},
        {"enumerate subkeys",
         [](HKEY h) {
             char name[64];
             DWORD size = sizeof name;
             return RegEnumKeyExA(h, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
         }},
        {"create a subkey",
         [](HKEY h) {
             HKEY sub = nullptr;
             LONG rc = RegCreateKeyExA(h, "Stray", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
             if (rc == ERROR_SUCCESS) RegCloseKey(sub);
             return rc;
         }},
        {"open a subkey",
         [](HKEY h) {
             HKEY sub = nullptr;
             LONG rc = RegOpenKeyExA(h, "Stray", 0, KEY_READ, &sub);
             if (rc == ERROR_SUCCESS) RegCloseKey(sub);
             return rc;
         }},
        {"open the key itself",
         [](HKEY h) {
             HKEY sub = nullptr;
             LONG rc = RegOpenKeyExA(h, "", 0, KEY_READ, &sub);
             if (rc == ERROR_SUCCESS) RegCloseKey(sub);
             return rc;
         }},
        {"delete a subkey", [](HKEY h) { return RegDeleteKeyA(h, "Stray"); }},
    };
    // The case's description is printed with any failure.
    for (const Case& c : cases) EXPECT_EQ(c.call(stale), ERROR_KEY_DELETED) << c.what;

    // The key made after the deletion is as it was written.
    CV_TypedArray<CV_String> names(4);
    fresh.ListValueNames(names);
    ASSERT_EQ(names.Count(), 1u);
    EXPECT_STREQ(names[0].Text(), "kept");
    CV_String text;
    fresh.GetString("kept", text);
    EXPECT_STREQ(text.Text(), "fresh");
    HKEY stray = nullptr;
    // No case may have made a subkey under Fresh, and closing the stale handle must still succeed.
    EXPECT_EQ(RegOpenKeyExA(fresh.Handle(), "Stray", 0, KEY_READ, &stray), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(stale), ERROR_SUCCESS);
}

// RegDeleteKeyA with an empty name deletes the key of the handle itself (once it has no
// subkeys, and whatever rights the handle was opened with); a hive's root stays; no name at all
// is a wrong parameter.
TEST_F(RegKeyTest, AnEmptySubkeyNameDeletesTheKeyItself)
{
    const std::string self = path + "\\Self";
    CV_RegKey sub;
    sub.Create(HKEY_CURRENT_USER, (self + "\\Sub").c_str(), true);
    sub.Close();
    CV_RegKey key;
    key.Open(HKEY_CURRENT_USER, self.c_str(), false);
    HKEY h = key.Handle();
    // A hive's root cannot delete itself.
    EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, ""), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyA(h, nullptr), ERROR_INVALID_PARAMETER);
    // The handle is read-only, yet once Sub is gone the empty name deletes the key itself. A
    // second try reports ERROR_KEY_DELETED.
    EXPECT_EQ(RegDeleteKeyA(h, ""), ERROR_ACCESS_DENIED);  // it still has a subkey
    EXPECT_EQ(RegDeleteKeyA(h, "Sub"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(h, ""), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyA(h, ""), ERROR_KEY_DELETED);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, self.c_str(), 0, KEY_READ, &gone), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKeyTest, FailedAllocationLeavesTheListUsable)
{
    CV_RegKey key;
    key.Create(HKEY_CURRENT_USER, path.c_str(), true);
    for (int i = 0; i < 5; ++i) key.SetNumber(("v" + std::to_string(i)).c_str(), static_cast<CV_UInt32>(i));
    // A capacity of 2 for five values makes the list grow during ListValueNames, so allocations
    // fail while the list is half filled. After each failure it holds at most five names, and the
    // final complete run holds exactly five.
    CV_TypedArray<CV_String> names(2);
    tctest::ForEachAllocationFailure([&] { key.ListValueNames(names); }, [&] { EXPECT_LE(names.Count(), 5u); });
    EXPECT_EQ(names.Count(), 5u);
}

}  // namespace
