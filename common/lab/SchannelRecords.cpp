// SPDX-License-Identifier: GPL-3.0-or-later
// The lab channel's records over SChannel: EncryptMessage per record of at
// most cbMaximumMessage bytes, DecryptMessage over the bytes received so far.
// One reader and one writer thread: the context calls take contextMutex in
// turn; neither thread holds it while it waits on the socket.
#include <algorithm>
#include <cstring>

#include "lab/SchannelInternal.h"

namespace {

constexpr size_t kTlsRecordHeaderBytes = 5;

// Encrypts one record of length bytes (already at the data's place in
// sendBuffer) and sends it whole.
bool SendRecord(SecureChannel& channel, size_t length) {
    const SecPkgContext_StreamSizes& sizes = channel.sizes;
    char* base = channel.sendBuffer.data();
    SecBuffer buffers[4] = {
        {sizes.cbHeader, SECBUFFER_STREAM_HEADER, base},
        {static_cast<ULONG>(length), SECBUFFER_DATA, base + sizes.cbHeader},
        {sizes.cbTrailer, SECBUFFER_STREAM_TRAILER, base + sizes.cbHeader + length},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status;
    {
        std::lock_guard<std::mutex> lock(channel.contextMutex);
        status = EncryptMessage(&channel.context, 0, &message, 0);
    }
    if (status != SEC_E_OK)
        return false;
    // The trailer may be shorter than its room: send what the buffers hold.
    return SendAll(channel, base, buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer);
}

void TakeDecrypted(SecureChannel& channel, SecBuffer* buffers, int count) {
    channel.plain.erase(channel.plain.begin(),
                        channel.plain.begin() + static_cast<long>(channel.plainStart));
    channel.plainStart = 0;
    size_t extra = 0;
    const char* extraData = nullptr;
    for (int i = 0; i < count; ++i) {
        auto* data = static_cast<const char*>(buffers[i].pvBuffer);
        if (buffers[i].BufferType == SECBUFFER_DATA && data != nullptr)
            channel.plain.insert(channel.plain.end(), data, data + buffers[i].cbBuffer);
        if (buffers[i].BufferType == SECBUFFER_EXTRA) {
            extra = buffers[i].cbBuffer;
            extraData = channel.received.data() + channel.receivedLength - extra;
        }
    }
    if (extra > 0)
        std::memmove(channel.received.data(), extraData, extra);
    channel.receivedLength = extra;
}

enum class Decrypted { Some, NeedMore, Closed, Failed };

// A post-handshake message (TLS 1.3): the bytes go to the handshake call,
// whose answer, if any, leaves between two of the writer's records.
Decrypted Renegotiate(SecureChannel& channel) {
    std::lock_guard<std::mutex> sending(channel.sendMutex);
    std::lock_guard<std::mutex> lock(channel.contextMutex);
    SECURITY_STATUS status = FeedHandshake(channel, false);
    if (status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_CONTINUE_NEEDED)
        return Decrypted::NeedMore;
    channel.renegotiating = false;
    return status == SEC_E_OK ? Decrypted::Some : Decrypted::Failed;
}

// Decrypts what was received, the plain bytes going to channel.plain.
Decrypted DecryptReceived(SecureChannel& channel) {
    if (channel.receivedLength == 0)
        return Decrypted::NeedMore;
    if (channel.renegotiating)
        return Renegotiate(channel);  // it wanted more bytes, which came
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(channel.receivedLength), SECBUFFER_DATA, channel.received.data()},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    SECURITY_STATUS status;
    {
        std::lock_guard<std::mutex> lock(channel.contextMutex);
        status = DecryptMessage(&channel.context, &message, 0, nullptr);
    }
    switch (status) {
        case SEC_E_OK:
            TakeDecrypted(channel, buffers, 4);
            return Decrypted::Some;
        case SEC_E_INCOMPLETE_MESSAGE:
            return Decrypted::NeedMore;
        case SEC_I_CONTEXT_EXPIRED:  // the peer's close_notify
            channel.peerClosed = true;
            return Decrypted::Closed;
        case SEC_I_RENEGOTIATE:
            // The handshake call takes what follows the message (maybe
            // nothing) at once, as SChannel's TLS 1.3 asks.
            TakeDecrypted(channel, buffers, 4);
            channel.renegotiating = true;
            return Renegotiate(channel);
        default:
            return Decrypted::Failed;
    }
}

long TakePlain(SecureChannel& channel, void* data, size_t length) {
    size_t have = channel.plain.size() - channel.plainStart;
    size_t taken = std::min(have, length);
    std::memcpy(data, channel.plain.data() + channel.plainStart, taken);
    channel.plainStart += taken;
    if (channel.plainStart == channel.plain.size()) {
        channel.plain.clear();
        channel.plainStart = 0;
    }
    return static_cast<long>(taken);
}

// A whole TLS record waits among the received bytes.
bool WholeRecordReceived(const SecureChannel& channel) {
    if (channel.receivedLength < kTlsRecordHeaderBytes)
        return false;
    auto* header = reinterpret_cast<const unsigned char*>(channel.received.data());
    size_t body = (size_t{header[3]} << 8) | header[4];
    return channel.receivedLength >= kTlsRecordHeaderBytes + body;
}

}  // namespace

bool SendAll(SecureChannel& channel, const void* data, size_t length) {
    auto* bytes = static_cast<const char*>(data);
    while (length > 0) {
        if (channel.inHandshake)
            SetSendTimeoutMs(channel.fd, std::max(1, MillisecondsLeft(channel.deadline)));
        long sent = SendSome(channel.fd, bytes, length);
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= static_cast<size_t>(sent);
    }
    return true;
}

long SecureSendRanges(SecureChannel& channel, const ByteRange* ranges, int count) {
    size_t room = channel.sizes.cbMaximumMessage;
    char* data = channel.sendBuffer.data() + channel.sizes.cbHeader;
    size_t filled = 0;
    long total = 0;
    std::lock_guard<std::mutex> sending(channel.sendMutex);
    for (int i = 0; i < count; ++i) {
        auto* bytes = static_cast<const char*>(ranges[i].data);
        size_t left = ranges[i].length;
        while (left > 0) {
            size_t chunk = std::min(left, room - filled);
            std::memcpy(data + filled, bytes, chunk);
            filled += chunk;
            bytes += chunk;
            left -= chunk;
            if (filled == room) {
                if (!SendRecord(channel, filled))
                    return -1;
                filled = 0;
            }
        }
        total += static_cast<long>(ranges[i].length);
    }
    if (filled > 0 && !SendRecord(channel, filled))
        return -1;
    return total;
}

long SecureRecv(SecureChannel& channel, void* data, size_t length, bool dontWait) {
    for (;;) {
        if (channel.plainStart < channel.plain.size())
            return TakePlain(channel, data, length);
        if (channel.peerClosed)
            return 0;
        Decrypted step = DecryptReceived(channel);
        if (step == Decrypted::Closed)
            return 0;
        if (step == Decrypted::Failed)
            return -1;
        if (step == Decrypted::Some || channel.plainStart < channel.plain.size())
            continue;
        if (channel.receivedLength == channel.received.size())
            return -1;  // more than one record's worth without a whole record
        char* free = channel.received.data() + channel.receivedLength;
        size_t room = channel.received.size() - channel.receivedLength;
        long got = dontWait ? RecvQueued(channel.fd, free, room) : RecvSome(channel.fd, free, room);
        if (got <= 0)
            return got;  // 0: closed without close_notify; -1; kRecvWouldBlock
        channel.receivedLength += static_cast<size_t>(got);
    }
}

bool SecureHasPending(SecureChannel& channel) {
    return channel.plainStart < channel.plain.size() || WholeRecordReceived(channel);
}
