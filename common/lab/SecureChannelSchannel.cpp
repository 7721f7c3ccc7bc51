// SPDX-License-Identifier: GPL-3.0-or-later
// The lab channel over Windows SChannel: the TLS handshake loops of both ends
// over the blocking socket within one deadline, the client's own check of the
// server's certificate against the lab key, then the lab's proof
// (LabHandshake.cpp) over the records of SchannelRecords.cpp.
#include <algorithm>
#include <cstring>

#include "lab/LabCrypto.h"
#include "lab/LabHandshake.h"
#include "lab/SchannelInternal.h"

void SecureChannelDeleter::operator()(SecureChannel* channel) const {
    if (channel->hasContext)
        DeleteSecurityContext(&channel->context);
    if (channel->ownsCredentials)
        FreeCredentialsHandle(&channel->ownCredentials);
    delete channel;
}

namespace {

constexpr size_t kHandshakeBufferBytes = 64 * 1024;
constexpr unsigned char kTlsHandshakeRecord = 0x16;
constexpr unsigned char kTlsAlertRecord = 0x15;
constexpr size_t kTlsRecordHeaderBytes = 5;
constexpr size_t kMaxPlainRecordBytes = 16384;

// Sends and frees what a handshake call produced.
bool SendToken(SecureChannel& channel, SecBuffer& token) {
    bool sent = true;
    if (token.pvBuffer != nullptr && token.cbBuffer > 0)
        sent = SendAll(channel, token.pvBuffer, token.cbBuffer);
    if (token.pvBuffer != nullptr)
        FreeContextBuffer(token.pvBuffer);
    token.pvBuffer = nullptr;
    return sent;
}

// One step of either end's handshake over the bytes received so far.
SECURITY_STATUS HandshakeStep(SecureChannel& channel, SecBufferDesc& input, SecBufferDesc& output) {
    ULONG attributes = 0;
    CtxtHandle* current = channel.hasContext ? &channel.context : nullptr;
    SECURITY_STATUS status;
    if (channel.server) {
        ULONG wanted = ASC_REQ_SEQUENCE_DETECT | ASC_REQ_REPLAY_DETECT | ASC_REQ_CONFIDENTIALITY |
                       ASC_REQ_ALLOCATE_MEMORY | ASC_REQ_STREAM | ASC_REQ_EXTENDED_ERROR;
        status = AcceptSecurityContext(channel.credentials, current, &input, wanted, 0,
                                       &channel.context, &output, &attributes, nullptr);
    } else {
        ULONG wanted = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                       ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                       ISC_REQ_MANUAL_CRED_VALIDATION;
        status = InitializeSecurityContextW(channel.credentials, current, nullptr, wanted, 0, 0,
                                            input.cBuffers > 0 ? &input : nullptr, 0,
                                            &channel.context, &output, &attributes, nullptr);
    }
    if (!channel.hasContext && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
                                status == SEC_I_INCOMPLETE_CREDENTIALS))
        channel.hasContext = true;
    return status;
}

enum class Looks { Tls, NotTls, Unsure };

// Whether the peer's first bytes start a TLS record it may send first: a
// handshake record (or, to a client, an alert) of a TLS version (3.x),
// no longer than a plain record may be.
Looks FirstRecordLooks(const SecureChannel& channel) {
    auto* bytes = reinterpret_cast<const unsigned char*>(channel.received.data());
    size_t length = channel.receivedLength;
    bool typeOk =
        bytes[0] == kTlsHandshakeRecord || (!channel.server && bytes[0] == kTlsAlertRecord);
    if (!typeOk || (length >= 2 && bytes[1] != 3))
        return Looks::NotTls;
    if (length < kTlsRecordHeaderBytes)
        return Looks::Unsure;
    size_t body = (size_t{bytes[3]} << 8) | bytes[4];
    return body > kMaxPlainRecordBytes ? Looks::NotTls : Looks::Tls;
}

// Reads more handshake bytes before the deadline: Done, TimedOut, Failed,
// or NotTls while the first record is being checked.
LabHandshakeEnd ReceiveHandshake(SecureChannel& channel, LabDeadline deadline, bool& firstChecked,
                                 std::string& why) {
    if (channel.receivedLength == channel.received.size()) {
        why = "TLS handshake message too long";
        return LabHandshakeEnd::Failed;
    }
    if (!WaitReadable(channel.fd, MillisecondsLeft(deadline))) {
        why = "no TLS handshake within the time limit";
        return LabHandshakeEnd::TimedOut;
    }
    long got = RecvSome(channel.fd, channel.received.data() + channel.receivedLength,
                        channel.received.size() - channel.receivedLength);
    if (got <= 0) {
        why = got == 0 ? "closed during the TLS handshake" : "TLS handshake: " + LastSocketError();
        return LabHandshakeEnd::Failed;
    }
    channel.receivedLength += static_cast<size_t>(got);
    if (!firstChecked) {
        Looks looks = FirstRecordLooks(channel);
        if (looks == Looks::NotTls) {
            why = "the peer does not speak TLS";
            return LabHandshakeEnd::NotTls;
        }
        firstChecked = looks == Looks::Tls;
    }
    return LabHandshakeEnd::Done;
}

// The whole TLS handshake of either end, within the deadline.
LabHandshakeEnd RunTlsHandshake(SecureChannel& channel, LabDeadline deadline, std::string& why) {
    channel.received.assign(kHandshakeBufferBytes, 0);
    bool firstChecked = false;
    bool needInput = channel.server;
    if (!channel.server) {
        SECURITY_STATUS status = FeedHandshake(channel, true);
        if (status != SEC_I_CONTINUE_NEEDED) {
            why = "TLS hello not made: " + SecurityStatusText(status);
            return LabHandshakeEnd::Failed;
        }
        needInput = true;
    }
    for (;;) {
        if (needInput) {
            LabHandshakeEnd end = ReceiveHandshake(channel, deadline, firstChecked, why);
            if (end != LabHandshakeEnd::Done)
                return end;
            if (!firstChecked)
                continue;  // not a whole record header yet
        }
        SECURITY_STATUS status = FeedHandshake(channel, false);
        if (status == SEC_E_OK)
            return LabHandshakeEnd::Done;
        if (status == SEC_E_INCOMPLETE_MESSAGE) {
            needInput = true;
        } else if (status == SEC_I_CONTINUE_NEEDED || status == SEC_I_INCOMPLETE_CREDENTIALS) {
            needInput = channel.receivedLength == 0;
        } else if (status == SEC_E_UNSUPPORTED_FUNCTION && channel.server) {
            // Wine (8 at least) has SChannel's client side only.
            why = "this system's SChannel cannot serve TLS (no AcceptSecurityContext)";
            return LabHandshakeEnd::Failed;
        } else {
            why = "TLS handshake refused: " + SecurityStatusText(status);
            return LabHandshakeEnd::Failed;
        }
        if (MillisecondsLeft(deadline) == 0) {
            why = "no TLS handshake within the time limit";
            return LabHandshakeEnd::TimedOut;
        }
    }
}

// The client's check of the server: exactly the certificate the key names.
bool ServerIsTheLabs(SecureChannel& channel, const LabKey& key, std::string& why) {
    PCCERT_CONTEXT certificate = nullptr;
    SECURITY_STATUS status = QueryContextAttributesW(
        &channel.context, SECPKG_ATTR_REMOTE_CERT_CONTEXT, static_cast<void*>(&certificate));
    if (status != SEC_E_OK || certificate == nullptr) {
        why = "the server showed no certificate";
        return false;
    }
    Digest256 fingerprint = Sha256(certificate->pbCertEncoded, certificate->cbCertEncoded);
    CertFreeCertificateContext(certificate);
    if (!SameBytes(fingerprint.data(), key.serverFingerprint.data(), fingerprint.size())) {
        why = "the server's certificate is not this lab's";
        return false;
    }
    return true;
}

// Some platforms (Wine) take SCH_CREDENTIALS but not its protocol limits:
// whatever was negotiated must be TLS 1.2 or 1.3.
bool ProtocolIsCurrent(SecureChannel& channel, std::string& why) {
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesW(&channel.context, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK &&
        (info.dwProtocol & (SP_PROT_TLS1_2 | SP_PROT_TLS1_3)) != 0)
        return true;
    why = "the peer offers no TLS 1.2 or 1.3";
    return false;
}

// A close_notify, so that a server this client will not prove itself to
// ends at once instead of waiting for the proof.
void SendCloseNotify(SecureChannel& channel) {
    DWORD type = SCHANNEL_SHUTDOWN;
    SecBuffer token{sizeof type, SECBUFFER_TOKEN, &type};
    SecBufferDesc control{SECBUFFER_VERSION, 1, &token};
    if (ApplyControlToken(&channel.context, &control) == SEC_E_OK)
        FeedHandshake(channel, true);
}

// Sizes the record buffers once the handshake is done.
bool StartRecords(SecureChannel& channel, std::string& why) {
    SECURITY_STATUS status =
        QueryContextAttributesW(&channel.context, SECPKG_ATTR_STREAM_SIZES, &channel.sizes);
    if (status != SEC_E_OK) {
        why = "TLS record sizes unknown: " + SecurityStatusText(status);
        return false;
    }
    size_t record =
        channel.sizes.cbHeader + channel.sizes.cbMaximumMessage + channel.sizes.cbTrailer;
    channel.sendBuffer.assign(record, 0);
    // Room for a whole record behind the handshake's leftover bytes.
    channel.received.resize(std::max(channel.received.size(), record + channel.receivedLength));
    return true;
}

// The socket's send time-out (0: none), given back when the handshake ends.
int SocketSendTimeoutMs(int fd) {
    DWORD milliseconds = 0;
    int length = sizeof milliseconds;
    getsockopt(static_cast<SOCKET>(fd), SOL_SOCKET, SO_SNDTIMEO,
               reinterpret_cast<char*>(&milliseconds), &length);
    return static_cast<int>(milliseconds);
}

// The lab's handshake on a new channel, its sends bounded by the deadline.
struct HandshakeSends {
    SecureChannel& channel;
    HandshakeSends(SecureChannel& c, LabDeadline deadline) : channel(c) {
        channel.socketSendTimeoutMs = SocketSendTimeoutMs(channel.fd);
        channel.deadline = deadline;
        channel.inHandshake = true;
    }
    ~HandshakeSends() {
        channel.inHandshake = false;
        SetSendTimeoutMs(channel.fd, channel.socketSendTimeoutMs);
    }
};

// TLS on the channel, with the server's credentials or the client's own.
LabHandshakeEnd OpenChannel(SecureChannel& channel, bool server, CredHandle* credentials,
                            std::string& why) {
    channel.server = server;
    if (credentials != nullptr) {
        channel.credentials = credentials;
    } else {
        if (!AcquireLabCredentials(nullptr, channel.ownCredentials, why))
            return LabHandshakeEnd::Failed;
        channel.ownsCredentials = true;
        channel.credentials = &channel.ownCredentials;
    }
    return RunTlsHandshake(channel, channel.deadline, why);
}

}  // namespace

SECURITY_STATUS FeedHandshake(SecureChannel& channel, bool noInput) {
    SecBuffer in[2] = {
        {static_cast<ULONG>(channel.receivedLength), SECBUFFER_TOKEN, channel.received.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc input{SECBUFFER_VERSION, noInput ? 0u : 2u, in};
    SecBuffer out[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc output{SECBUFFER_VERSION, 2, out};
    SECURITY_STATUS status = HandshakeStep(channel, input, output);
    // An alert or the last flight goes out even when the step failed.
    bool sent = SendToken(channel, out[0]);
    if (out[1].pvBuffer != nullptr)
        FreeContextBuffer(out[1].pvBuffer);
    if (!sent && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED))
        return SEC_E_INTERNAL_ERROR;
    // Nothing consumed: more bytes are needed, or (a server asking for a
    // client certificate, which this client has not) the same step again.
    if (status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS || noInput)
        return status;
    // What the step did not consume stays for the next step (or, after the
    // last, for the record layer).
    size_t extra = in[1].BufferType == SECBUFFER_EXTRA ? in[1].cbBuffer : 0;
    std::memmove(channel.received.data(), channel.received.data() + channel.receivedLength - extra,
                 extra);
    channel.receivedLength = extra;
    return status;
}

LabHandshakeEnd AcceptLabChannel(int fd, const LabServerIdentity& identity, const LabKey& key,
                                 int timeoutMs, SecureChannelPtr& channel, std::string& why) {
    LabDeadline deadline = LabDeadlineAfter(timeoutMs);
    SecureChannelPtr made(new SecureChannel);
    made->fd = fd;
    HandshakeSends bounded(*made, deadline);
    auto* credentials = const_cast<CredHandle*>(&identity.credentials);
    LabHandshakeEnd end = OpenChannel(*made, true, credentials, why);
    if (end != LabHandshakeEnd::Done)
        return end;
    if (!ProtocolIsCurrent(*made, why) || !StartRecords(*made, why))
        return LabHandshakeEnd::Failed;
    end = CheckLabClient(fd, *made, key, deadline, why);
    if (end == LabHandshakeEnd::Done)
        channel = std::move(made);
    return end;
}

LabHandshakeEnd ConnectLabChannel(int fd, const LabKey& key, int timeoutMs,
                                  SecureChannelPtr& channel, std::string& why) {
    LabDeadline deadline = LabDeadlineAfter(timeoutMs);
    SecureChannelPtr made(new SecureChannel);
    made->fd = fd;
    HandshakeSends bounded(*made, deadline);
    LabHandshakeEnd end = OpenChannel(*made, false, nullptr, why);
    if (end != LabHandshakeEnd::Done)
        return end;
    if (!ServerIsTheLabs(*made, key, why)) {
        SendCloseNotify(*made);
        return LabHandshakeEnd::WrongKey;
    }
    if (!ProtocolIsCurrent(*made, why) || !StartRecords(*made, why))
        return LabHandshakeEnd::Failed;
    end = ProveLabClient(fd, *made, key, deadline, why);
    if (end == LabHandshakeEnd::Done)
        channel = std::move(made);
    return end;
}
