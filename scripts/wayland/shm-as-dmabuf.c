// SPDX-License-Identifier: GPL-3.0-or-later
// Test environment only: xdg-desktop-portal-wlr 0.7.0 refuses to start a
// screen cast when the compositor's renderer offers no dmabuf format,
// although it then negotiates shared memory anyway. Preloaded into it, this
// reports each shared-memory frame format as a dmabuf format too, so a
// headless compositor without a GPU can be cast. Never part of the product.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

struct wl_proxy;
const char* wl_proxy_get_class(struct wl_proxy* proxy);

typedef void (*Handler)(void);
typedef void (*BufferEvent)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t);
typedef void (*DmabufEvent)(void*, struct wl_proxy*, uint32_t, uint32_t, uint32_t);
typedef int (*AddListener)(struct wl_proxy*, Handler*, void*);

// zwlr_screencopy_frame_v1 events, in order: buffer, flags, ready, failed,
// damage, linux_dmabuf, buffer_done. Each frame gets a copy of the
// listener whose buffer event also raises linux_dmabuf.
enum { kBuffer = 0, kDmabuf = 5, kEvents = 7, kSlots = 256 };

struct Slot {
    Handler events[kEvents];
    Handler* original;
    void* data;
};
static struct Slot slots[kSlots];
static unsigned nextSlot;
static pthread_mutex_t slotMutex = PTHREAD_MUTEX_INITIALIZER;

static uint32_t FourccOfShm(uint32_t format) {
    if (format == 0)
        return 0x34325241;  // ARGB8888, 'AR24'
    if (format == 1)
        return 0x34325258;  // XRGB8888, 'XR24'
    return format;          // the other shm codes are fourcc codes already
}

static void OnBuffer(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                     uint32_t height, uint32_t stride) {
    struct Slot* slot = data;
    ((BufferEvent)slot->original[kBuffer])(slot->data, frame, format, width, height, stride);
    ((DmabufEvent)slot->original[kDmabuf])(slot->data, frame, FourccOfShm(format), width, height);
}

#define FORWARD(name, index, ...)                                                            \
    static void name(void* data, struct wl_proxy* frame, uint32_t a, uint32_t b, uint32_t c, \
                     uint32_t d) {                                                           \
        struct Slot* slot = data;                                                            \
        ((BufferEvent)slot->original[index])(slot->data, frame, a, b, c, d);                 \
    }
FORWARD(OnFlags, 1)
FORWARD(OnReady, 2)
FORWARD(OnFailed, 3)
FORWARD(OnDamage, 4)
FORWARD(OnDmabuf, 5)
FORWARD(OnBufferDone, 6)

int wl_proxy_add_listener(struct wl_proxy* proxy, Handler* implementation, void* data) {
    static AddListener real;
    if (real == NULL)
        real = (AddListener)dlsym(RTLD_NEXT, "wl_proxy_add_listener");
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") != 0)
        return real(proxy, implementation, data);
    pthread_mutex_lock(&slotMutex);
    struct Slot* slot = &slots[nextSlot++ % kSlots];
    pthread_mutex_unlock(&slotMutex);
    slot->original = implementation;
    slot->data = data;
    Handler handlers[kEvents] = {(Handler)OnBuffer,    (Handler)OnFlags,  (Handler)OnReady,
                                 (Handler)OnFailed,    (Handler)OnDamage, (Handler)OnDmabuf,
                                 (Handler)OnBufferDone};
    memcpy(slot->events, handlers, sizeof handlers);
    return real(proxy, slot->events, slot);
}
