#include "cache/private_directory.h"

#include "cache/nt_security_calls.h"

namespace {

// Every right through which an account could change the directory, its
// entries, or the rules themselves.
constexpr ACCESS_MASK change_rights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// A SID of up to two subauthorities, laid out as SID is.
struct KnownSid {
    BYTE revision;
    BYTE subauthority_count;
    SID_IDENTIFIER_AUTHORITY authority;
    DWORD subauthorities[2];
};

// The accounts trusted beside the user: LocalSystem (S-1-5-18) and the
// Administrators group (S-1-5-32-544).
KnownSid local_system = {SID_REVISION, 1, SECURITY_NT_AUTHORITY, {SECURITY_LOCAL_SYSTEM_RID, 0}};
KnownSid administrators = {
    SID_REVISION, 2, SECURITY_NT_AUTHORITY, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}};

// The user and default owner of this process's token, read once.
alignas(TOKEN_USER) unsigned char token_user[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
alignas(TOKEN_OWNER) unsigned char token_owner[sizeof(TOKEN_OWNER) + SECURITY_MAX_SID_SIZE];
bool token_read;
bool token_readable;

bool read_token() {
    if (token_read)
        return token_readable;
    token_read = true;
    HANDLE token = nullptr;
    if (!NT_SUCCESS(NtOpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)))
        return false;
    ULONG size = 0;
    token_readable = NT_SUCCESS(NtQueryInformationToken(token, TokenUser, token_user,
                                                        sizeof token_user, &size)) &&
                     NT_SUCCESS(NtQueryInformationToken(token, TokenOwner, token_owner,
                                                        sizeof token_owner, &size));
    CloseHandle(token);
    return token_readable;
}

bool is_trusted(PSID sid, PSID user) {
    return RtlEqualSid(sid, user) || RtlEqualSid(sid, &local_system) ||
           RtlEqualSid(sid, &administrators);
}

} // namespace

bool is_private_to(PSID owner, const ACL* dacl, PSID user, PSID default_owner) {
    if (owner == nullptr || !RtlValidSid(owner) ||
        !(RtlEqualSid(owner, user) ||
          (default_owner != nullptr && RtlEqualSid(owner, default_owner))))
        return false;
    if (dacl == nullptr)
        return false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* entry = nullptr;
        if (!NT_SUCCESS(RtlGetAce(const_cast<ACL*>(dacl), i, &entry)))
            return false;
        const auto* header = static_cast<const ACE_HEADER*>(entry);
        switch (header->AceType) {
        case ACCESS_ALLOWED_ACE_TYPE:
        case ACCESS_ALLOWED_CALLBACK_ACE_TYPE: {
            // Both kinds hold the mask and then the account. An entry that
            // only passes to new objects below counts too: the entries that
            // were made under it have it.
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            PSID sid = const_cast<DWORD*>(&allowed->SidStart);
            if ((allowed->Mask & change_rights) != 0 && !is_trusted(sid, user))
                return false;
            break;
        }
        case ACCESS_DENIED_ACE_TYPE:
        case ACCESS_DENIED_OBJECT_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_ACE_TYPE:
        case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_AUDIT_ACE_TYPE:
        case SYSTEM_ALARM_ACE_TYPE:
        case SYSTEM_AUDIT_OBJECT_ACE_TYPE:
        case SYSTEM_ALARM_OBJECT_ACE_TYPE:
        case SYSTEM_AUDIT_CALLBACK_ACE_TYPE:
        case SYSTEM_ALARM_CALLBACK_ACE_TYPE:
        case SYSTEM_AUDIT_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_ALARM_CALLBACK_OBJECT_ACE_TYPE:
        case SYSTEM_MANDATORY_LABEL_ACE_TYPE:
            // These grant nothing.
            break;
        default: {
            // Object and compound entries place their account elsewhere:
            // any change right in them is taken as another account's.
            const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
            if ((allowed->Mask & change_rights) != 0)
                return false;
            break;
        }
        }
    }
    return true;
}

bool is_private_descriptor(PSECURITY_DESCRIPTOR descriptor) {
    if (!read_token())
        return false;
    PSID owner = nullptr;
    BOOLEAN owner_defaulted = FALSE, dacl_present = FALSE, dacl_defaulted = FALSE;
    PACL dacl = nullptr;
    if (!NT_SUCCESS(RtlGetOwnerSecurityDescriptor(descriptor, &owner, &owner_defaulted)) ||
        !NT_SUCCESS(
            RtlGetDaclSecurityDescriptor(descriptor, &dacl_present, &dacl, &dacl_defaulted)))
        return false;
    return is_private_to(owner, dacl_present ? dacl : nullptr,
                         reinterpret_cast<TOKEN_USER*>(token_user)->User.Sid,
                         reinterpret_cast<TOKEN_OWNER*>(token_owner)->Owner);
}
