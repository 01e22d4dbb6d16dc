// wl_keys: a virtual keyboard of a wlroots compositor (its virtual-keyboard protocol), as an
// on-screen keyboard types into the focused window. It joins the seat at once and stays, so that
// windows opened afterwards find a keyboard on the seat from the start (a keyboard that joins
// and types at once loses the keys its windows are not yet listening for). Then it reads lines
// from standard input, "[--delay MS] KEY...", types each line's keys and answers "done" once the
// compositor has handled them. KEY is an X keysym name (1, l, BackSpace, Escape, Return…);
// shift+ before it holds Shift. With no delay the keys go out at once, a burst; with one, the
// compositor has handled each key before the next waits its delay.
#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& message)
{
    std::fprintf(stderr, "wl_keys: %s\n", message.c_str());
    std::exit(1);
}

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        globals->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

uint32_t milliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

struct Key {
    uint32_t code;  // evdev
    bool shift;
};

// The evdev code of the key that gives `sym` on the keymap's first level.
uint32_t codeOf(xkb_keymap* keymap, xkb_keysym_t sym, const std::string& name)
{
    for (xkb_keycode_t k = xkb_keymap_min_keycode(keymap); k <= xkb_keymap_max_keycode(keymap); ++k) {
        const xkb_keysym_t* syms = nullptr;
        const int n = xkb_keymap_key_get_syms_by_level(keymap, k, 0, 0, &syms);
        for (int i = 0; i < n; ++i)
            if (syms[i] == sym)
                return k - 8;
    }
    fail("no key gives " + name);
}

// One line's keys: its delay and the keys.
bool parse(xkb_keymap* keymap, const std::string& line, int& delay, std::vector<Key>& keys)
{
    std::istringstream words(line);
    std::string word;
    delay = 0;
    keys.clear();
    while (words >> word) {
        if (word == "--delay") {
            if (!(words >> delay))
                return false;
            continue;
        }
        const bool shift = word.rfind("shift+", 0) == 0;
        if (shift)
            word.erase(0, 6);
        const xkb_keysym_t sym = xkb_keysym_from_name(word.c_str(), XKB_KEYSYM_NO_FLAGS);
        if (sym == XKB_KEY_NoSymbol)
            fail("no such key: " + word);
        keys.push_back({codeOf(keymap, sym, word), shift});
    }
    return !keys.empty();
}

} // namespace

int main()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{"evdev", "pc105", "us", "", ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!keymap)
        fail("cannot make a keymap");
    const uint32_t shiftMask = 1u << xkb_keymap_mod_get_index(keymap, XKB_MOD_NAME_SHIFT);

    wl_display* display = wl_display_connect(nullptr);
    if (!display)
        fail("cannot reach the compositor");
    Globals globals;
    const wl_registry_listener listener{global, globalRemove};
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.manager)
        fail("the compositor offers no seat or no virtual keyboard");
    zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals.manager, globals.seat);

    char* text = xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1);
    const size_t size = std::strlen(text) + 1;
    const int fd = memfd_create("keymap", MFD_CLOEXEC);
    if (fd < 0 || write(fd, text, size) != ssize_t(size))
        fail("cannot hand over the keymap");
    std::free(text);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, uint32_t(size));
    if (wl_display_roundtrip(display) < 0)
        fail("the compositor refused the keymap");
    close(fd);
    std::cout << "ready" << std::endl;

    std::string line;
    int delay = 0;
    std::vector<Key> keys;
    while (std::getline(std::cin, line)) {
        if (!parse(keymap, line, delay, keys))
            fail("not a line of keys: " + line);
        for (const Key& key : keys) {
            if (key.shift)
                zwp_virtual_keyboard_v1_modifiers(keyboard, shiftMask, 0, 0, 0);
            zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), key.code, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(keyboard, milliseconds(), key.code, WL_KEYBOARD_KEY_STATE_RELEASED);
            if (key.shift)
                zwp_virtual_keyboard_v1_modifiers(keyboard, 0, 0, 0, 0);
            if (delay > 0) {
                if (wl_display_roundtrip(display) < 0)
                    fail("the compositor went away");
                usleep(useconds_t(delay) * 1000);
            }
        }
        if (wl_display_roundtrip(display) < 0)
            fail("the compositor went away");
        std::cout << "done" << std::endl;
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return 0;
}
