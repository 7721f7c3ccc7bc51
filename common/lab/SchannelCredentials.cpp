// SPDX-License-Identifier: GPL-3.0-or-later
// The SChannel credentials of both ends. Windows 10 1809 and later offer
// TLS 1.3 only through SCH_CREDENTIALS (the older SCHANNEL_CRED stops at 1.2);
// older systems and Wine refuse that form, and then the credentials are made
// with SCHANNEL_CRED for TLS 1.2. The cipher suites are the platform's
// defaults under SCH_USE_STRONG_CRYPTO: both Windows and Wine's GnuTLS put the
// AES-GCM ones first, and the Linux end accepts only AEAD suites in 1.2.
#include <cstdio>

#include "lab/SchannelInternal.h"

namespace {

constexpr DWORD kServerProtocols = SP_PROT_TLS1_2_SERVER | SP_PROT_TLS1_3_SERVER;
constexpr DWORD kClientProtocols = SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT;

DWORD CredentialFlags(bool server) {
    DWORD flags = SCH_USE_STRONG_CRYPTO;
    // The client names no certificate of its own and validates the server's
    // itself, against the lab key's fingerprint (SecureChannelSchannel.cpp).
    if (!server)
        flags |= SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    return flags;
}

SECURITY_STATUS Acquire(bool server, void* authData, CredHandle& credentials) {
    TimeStamp expiry{};
    return AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W),
                                     server ? SECPKG_CRED_INBOUND : SECPKG_CRED_OUTBOUND, nullptr,
                                     authData, nullptr, nullptr, &credentials, &expiry);
}

SECURITY_STATUS AcquireNewForm(PCCERT_CONTEXT certificate, CredHandle& credentials) {
    bool server = certificate != nullptr;
    TLS_PARAMETERS parameters{};
    // SCH_CREDENTIALS names what is disabled: everything but 1.2 and 1.3.
    parameters.grbitDisabledProtocols = ~(server ? kServerProtocols : kClientProtocols);
    SCH_CREDENTIALS form{};
    form.dwVersion = SCH_CREDENTIALS_VERSION;
    form.dwFlags = CredentialFlags(server);
    form.cTlsParameters = 1;
    form.pTlsParameters = &parameters;
    if (server) {
        form.cCreds = 1;
        form.paCred = &certificate;
    }
    return Acquire(server, &form, credentials);
}

SECURITY_STATUS AcquireOldForm(PCCERT_CONTEXT certificate, CredHandle& credentials) {
    bool server = certificate != nullptr;
    SCHANNEL_CRED form{};
    form.dwVersion = SCHANNEL_CRED_VERSION;
    form.dwFlags = CredentialFlags(server);
    form.grbitEnabledProtocols = server ? SP_PROT_TLS1_2_SERVER : SP_PROT_TLS1_2_CLIENT;
    if (server) {
        form.cCreds = 1;
        form.paCred = &certificate;
    }
    return Acquire(server, &form, credentials);
}

}  // namespace

bool AcquireLabCredentials(PCCERT_CONTEXT certificate, CredHandle& credentials, std::string& why) {
    if (AcquireNewForm(certificate, credentials) == SEC_E_OK)
        return true;
    SECURITY_STATUS status = AcquireOldForm(certificate, credentials);
    if (status == SEC_E_OK)
        return true;
    why = "SChannel refused the credentials: " + SecurityStatusText(status);
    return false;
}

std::string SecurityStatusText(SECURITY_STATUS status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(status));
    return text;
}
