// The system's own security calls (ntdll.dll) that the check of a cache
// directory uses in place of their advapi32.dll forms: ntdll is in every
// process from its start, while loading advapi32 (and what it imports) is a
// large part of a small launcher's start, and a warm start needs nothing
// else from it. Declared here as the driver kit declares them; its headers
// do not go together with windows.h.
#pragma once

#include <windows.h>

#include <winternl.h>

extern "C" {

NTSYSAPI NTSTATUS NTAPI NtOpenProcessToken(HANDLE process, ACCESS_MASK access, HANDLE* token);
NTSYSAPI NTSTATUS NTAPI NtQueryInformationToken(HANDLE token, TOKEN_INFORMATION_CLASS kind,
                                                void* information, ULONG length, ULONG* returned);
NTSYSAPI NTSTATUS NTAPI NtQuerySecurityObject(HANDLE handle, SECURITY_INFORMATION wanted,
                                              PSECURITY_DESCRIPTOR descriptor, ULONG length,
                                              ULONG* needed);
NTSYSAPI NTSTATUS NTAPI RtlGetOwnerSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, PSID* owner,
                                                      BOOLEAN* defaulted);
NTSYSAPI NTSTATUS NTAPI RtlGetDaclSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor,
                                                     BOOLEAN* present, PACL* dacl,
                                                     BOOLEAN* defaulted);
NTSYSAPI NTSTATUS NTAPI RtlGetAce(PACL acl, ULONG index, void** ace);
NTSYSAPI BOOLEAN NTAPI RtlValidSid(PSID sid);
NTSYSAPI BOOLEAN NTAPI RtlEqualSid(PSID first, PSID second);

} // extern "C"

// NTSTATUS values the check tells apart.
constexpr NTSTATUS status_buffer_too_small = static_cast<NTSTATUS>(0xC0000023);
