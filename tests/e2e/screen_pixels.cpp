// screen_pixels X Y [X Y …]: the colour of each point of the X screen ($DISPLAY), as RRGGBB, one
// a line. The end-to-end tests poll the screen many times a second while a station starts; a
// whole-screen PNG and a decoder per probe cost a third of a core-second each, so this asks the
// X server for the probed pixels alone and only turns its answer into text.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& message)
{
    std::fprintf(stderr, "screen_pixels: %s\n", message.c_str());
    std::exit(1);
}

int coordinate(const char* text)
{
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > INT16_MAX)
        die(std::string("not a screen coordinate: '") + text + "'");
    return static_cast<int>(value);
}

const xcb_visualtype_t* visualOf(const xcb_screen_t* screen)
{
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths))
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem; xcb_visualtype_next(&visuals))
            if (visuals.data->visual_id == screen->root_visual)
                return visuals.data;
    die("the root window's visual is not among the screen's");
}

int bitsPerPixel(const xcb_setup_t* setup, std::uint8_t depth)
{
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == depth)
            return formats.data->bits_per_pixel;
    die("no pixmap format for the root window's depth");
}

// One channel scaled to 0..255 from the pixel value and the visual's mask of that channel.
unsigned channel(std::uint32_t value, std::uint32_t mask)
{
    if (mask == 0)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1u))
        ++shift;
    const std::uint32_t max = mask >> shift;
    return static_cast<unsigned>((((value & mask) >> shift) * 255u + max / 2) / max);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || argc % 2 == 0)
        die("usage: screen_pixels X Y [X Y …]");
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(xcb_connect(nullptr, &screenNumber),
                                                                            &xcb_disconnect);
    if (xcb_connection_has_error(connection.get()))
        die("cannot connect to the X server of DISPLAY");
    const xcb_setup_t* setup = xcb_get_setup(connection.get());
    auto screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        die("no such screen");
    const xcb_screen_t* screen = screens.data;
    const xcb_visualtype_t* visual = visualOf(screen);
    if (visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR)
        die("the root window's visual is not true colour");
    const int bits = bitsPerPixel(setup, screen->root_depth);
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        die("unsupported pixel size of " + std::to_string(bits) + " bits");

    // Every request first, then the answers: one round trip for all the points.
    std::vector<xcb_get_image_cookie_t> cookies;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int x = coordinate(argv[i]);
        const int y = coordinate(argv[i + 1]);
        if (x >= screen->width_in_pixels || y >= screen->height_in_pixels)
            die("(" + std::to_string(x) + ", " + std::to_string(y) + ") is off the " +
                std::to_string(screen->width_in_pixels) + " x " + std::to_string(screen->height_in_pixels) +
                " screen");
        cookies.push_back(xcb_get_image(connection.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1,
                                        ~0u));
    }
    for (const auto& cookie : cookies) {
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(
            xcb_get_image_reply(connection.get(), cookie, &error), &std::free);
        if (!reply) {
            const int code = error ? error->error_code : 0;
            std::free(error);
            die("the X server refused the image request (error " + std::to_string(code) + ")");
        }
        const std::uint8_t* data = xcb_get_image_data(reply.get());
        const int bytes = bits / 8;
        if (xcb_get_image_data_length(reply.get()) < bytes)
            die("the X server's image is shorter than one pixel");
        std::uint32_t value = 0;
        for (int b = 0; b < bytes; ++b) {
            const int index = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? b : bytes - 1 - b;
            value |= static_cast<std::uint32_t>(data[index]) << (8 * b);
        }
        std::printf("%02x%02x%02x\n", channel(value, visual->red_mask), channel(value, visual->green_mask),
                    channel(value, visual->blue_mask));
    }
    return 0;
}
