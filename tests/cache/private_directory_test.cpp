// The security boundary of the cache: which owners and access rules make a
// directory this user's alone. Real descriptors, written in SDDL, for a user
// and a default owner given to the check.
#include "cache/private_directory.h"

#include <gtest/gtest.h>

#include <sddl.h>

#include <cstddef>
#include <string>

namespace {

const std::wstring user = L"S-1-5-21-1-2-3-1001";
const std::wstring other = L"S-1-5-21-1-2-3-1002";

struct DescriptorCase {
    const char* label;
    std::wstring sddl; // <U> stands for the user, <O> for another user
    bool is_private;
};

void PrintTo(const DescriptorCase& test, std::ostream* out) {
    *out << test.label;
}

std::wstring with_accounts(std::wstring text) {
    for (auto [mark, sid] : {std::pair{L"<U>", user}, std::pair{L"<O>", other}}) {
        for (size_t at = text.find(mark); at != std::wstring::npos; at = text.find(mark))
            text.replace(at, 3, sid);
    }
    return text;
}

class PrivateDescriptor : public testing::TestWithParam<DescriptorCase> {};

TEST_P(PrivateDescriptor, GrantsChangesToTheUserAndTheSystemOnly) {
    const DescriptorCase& test = GetParam();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        with_accounts(test.sddl).c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        << GetLastError();
    PSID owner = nullptr, user_sid = nullptr, default_owner = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorOwner(descriptor, &owner, &defaulted));
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    ASSERT_TRUE(ConvertStringSidToSidW(user.c_str(), &user_sid));
    // An elevated administrator's new objects belong to the Administrators.
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &default_owner));
    EXPECT_EQ(is_private_to(owner, present ? dacl : nullptr, user_sid, default_owner),
              test.is_private);
    LocalFree(default_owner);
    LocalFree(user_sid);
    LocalFree(descriptor);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrivateDescriptor,
    testing::Values(
        // What a cold start makes: protected, the user alone.
        DescriptorCase{"MadeByAColdStart", L"O:<U>D:P(A;OICI;FA;;;<U>)", true},
        // Wine quirk: Wine reads a DACL back from the mode bits: full access
        // for the system and the owner, reading for everyone.
        DescriptorCase{"AsWineReadsItBack",
                       L"O:<U>D:(A;OICI;FA;;;SY)(A;OICI;FA;;;<U>)(A;OICI;0x1200a9;;;WD)", true},
        DescriptorCase{"InheritedFromTheProfile",
                       L"O:<U>D:AI(A;OICIID;FA;;;SY)(A;OICIID;FA;;;BA)(A;OICIID;FA;;;<U>)", true},
        DescriptorCase{"OwnedByTheDefaultOwner", L"O:BAD:P(A;OICI;FA;;;<U>)", true},
        DescriptorCase{"NobodyAllowedAnything", L"O:<U>D:P", true},
        DescriptorCase{"OthersDeniedWriting", L"O:<U>D:P(D;;FA;;;WD)(A;OICI;FA;;;<U>)", true},
        DescriptorCase{"OthersReadingOnly", L"O:<U>D:P(A;OICI;FA;;;<U>)(A;OICI;FRFX;;;BU)", true},
        DescriptorCase{"OwnedByAnother", L"O:<O>D:P(A;OICI;FA;;;<U>)", false},
        DescriptorCase{"OwnedByTheSystem", L"O:SYD:P(A;OICI;FA;;;<U>)", false},
        DescriptorCase{"NoDacl", L"O:<U>", false},
        DescriptorCase{"EveryoneChanging",
                       L"O:<U>D:(A;OICI;FA;;;SY)(A;OICI;FA;;;<U>)(A;OICI;0x1301ff;;;WD)", false},
        DescriptorCase{"AnotherUserFullAccess", L"O:<U>D:P(A;OICI;FA;;;<U>)(A;OICI;FA;;;<O>)",
                       false},
        DescriptorCase{"UsersAddingFiles", L"O:<U>D:P(A;OICI;FA;;;<U>)(A;;0x2;;;BU)", false},
        DescriptorCase{"UsersAddingDirectories", L"O:<U>D:P(A;OICI;FA;;;<U>)(A;;0x4;;;BU)", false},
        DescriptorCase{"AuthenticatedUsersGenericWrite", L"O:<U>D:P(A;;GW;;;AU)(A;;FA;;;<U>)",
                       false},
        DescriptorCase{"AnotherChangingTheRules", L"O:<U>D:P(A;;WD;;;<O>)(A;;FA;;;<U>)", false},
        DescriptorCase{"AnotherTakingOwnership", L"O:<U>D:P(A;;WO;;;<O>)(A;;FA;;;<U>)", false},
        DescriptorCase{"AnotherDeletingEntries", L"O:<U>D:P(A;;0x40;;;<O>)(A;;FA;;;<U>)", false},
        // Passed on to what is made below: the entries have it.
        DescriptorCase{"InheritOnlyEveryoneWriting", L"O:<U>D:P(A;OICI;FA;;;<U>)(A;OICIIO;FA;;;WD)",
                       false},
        DescriptorCase{"CreatorOwnerEntry", L"O:<U>D:P(A;OICI;FA;;;<U>)(A;OICIIO;FA;;;CO)",
                       false}));

// An allow entry of the object kind holds its account behind optional
// fields: any change right in it counts as another account's.
TEST(PrivateDescriptor, AnObjectEntryGrantingChangesIsAnothers) {
    PSID user_sid = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(user.c_str(), &user_sid));
    alignas(ACL) unsigned char buffer[512];
    ACL* dacl = reinterpret_cast<ACL*>(buffer);
    ASSERT_TRUE(InitializeAcl(dacl, sizeof buffer, ACL_REVISION_DS));
    ASSERT_TRUE(AddAccessAllowedAce(dacl, ACL_REVISION_DS, FILE_ALL_ACCESS, user_sid));
    EXPECT_TRUE(is_private_to(user_sid, dacl, user_sid, nullptr));
    // Header, mask, flags, the object type, then the account (written by
    // hand: Wine 8 does not make object entries).
    alignas(
        DWORD) unsigned char ace[sizeof(ACCESS_ALLOWED_OBJECT_ACE) + SECURITY_MAX_SID_SIZE] = {};
    auto* object = reinterpret_cast<ACCESS_ALLOWED_OBJECT_ACE*>(ace);
    DWORD sid_size = GetLengthSid(user_sid);
    object->Header.AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
    object->Header.AceSize =
        static_cast<WORD>(offsetof(ACCESS_ALLOWED_OBJECT_ACE, InheritedObjectType) + sid_size);
    object->Mask = FILE_ADD_FILE;
    object->Flags = ACE_OBJECT_TYPE_PRESENT;
    object->ObjectType = {
        0xbf967aba, 0x0de6, 0x11d0, {0xa2, 0x85, 0x00, 0xaa, 0x00, 0x30, 0x49, 0xe2}};
    ASSERT_TRUE(CopySid(sid_size, &object->InheritedObjectType, user_sid));
    ASSERT_TRUE(AddAce(dacl, ACL_REVISION_DS, MAXDWORD, ace, object->Header.AceSize));
    EXPECT_FALSE(is_private_to(user_sid, dacl, user_sid, nullptr));
    LocalFree(user_sid);
}

} // namespace
