// Calls each library the tool links (Little CMS, libspng over zlib,
// nlohmann/json) once and checks the answer, with no test framework, so
// that the same program runs on Linux and as a statically linked .exe on
// both Windows targets. Exits 0 when every check holds.
#include <lcms2.h>
#include <nlohmann/json.hpp>
#include <spng.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// Counts failures instead of stopping at the first, so one run reports as much as it can. The
// functions below share one Checks by reference, and main turns its count into the exit code.
struct Checks {
    int failed = 0;
    void check(bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failed;
        }
    }
};

// The limit itself is accepted. A NaN fails, since each comparison with it is false.
bool near(double value, double expected, double tolerance) {
    return std::fabs(value - expected) <= tolerance;
}

// sRGB to CIE Lab through an sRGB and a Lab profile, then a CIEDE2000
// difference: what a colour map needs.
void little_cms(Checks& checks) {
    // Both are created before either is checked, so one may exist without the other; the early
    // return closes just the one that does. The null white point gives the Lab profile its
    // default, D50.
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    cmsHPROFILE lab = cmsCreateLab4Profile(nullptr);
    checks.check(srgb != nullptr && lab != nullptr, "Little CMS: sRGB and Lab profiles");
    if (srgb == nullptr || lab == nullptr) {
        if (srgb != nullptr) cmsCloseProfile(srgb);
        if (lab != nullptr) cmsCloseProfile(lab);
        return;
    }
    // Takes three bytes a pixel and gives a cmsCIELab of doubles. The relative colorimetric intent
    // maps the source's white to the Lab white, so white should come out at L 100 with no colour.
    cmsHTRANSFORM to_lab =
        cmsCreateTransform(srgb, TYPE_RGB_8, lab, TYPE_Lab_DBL, INTENT_RELATIVE_COLORIMETRIC, 0);
    checks.check(to_lab != nullptr, "Little CMS: sRGB to Lab transform");
    if (to_lab != nullptr) {
        const unsigned char rgb[3][3] = {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}};
        cmsCIELab out[3];
        // The 3 is a number of pixels, not of bytes.
        cmsDoTransform(to_lab, rgb, out, 3);
        checks.check(near(out[0].L, 100, 0.5) && near(out[0].a, 0, 0.5) && near(out[0].b, 0, 0.5),
                     "Little CMS: white is L 100, a 0, b 0");
        checks.check(near(out[1].L, 0, 0.5), "Little CMS: black is L 0");
        // sRGB red adapted to D50: L 54.3, a 80.8, b 69.9.
        checks.check(near(out[2].L, 54.3, 1) && near(out[2].a, 80.8, 1.5) && near(out[2].b, 69.9, 1.5),
                     "Little CMS: red");
        checks.check(near(cmsCIE2000DeltaE(&out[0], &out[1], 1, 1, 1), 100, 0.5),
                     "Little CMS: CIEDE2000 from white to black is 100");
        // Exactly 0 can be asked for here, since a colour compared with itself leaves no
        // difference to round.
        checks.check(cmsCIE2000DeltaE(&out[2], &out[2], 1, 1, 1) == 0, "Little CMS: CIEDE2000 of a colour to itself");
        cmsDeleteTransform(to_lab);
    }
    // Reached whether or not the transform could be made. Where it was, it has already been
    // deleted.
    cmsCloseProfile(lab);
    cmsCloseProfile(srgb);
}

using Context = std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)>;

// A 2x2 indexed PNG encoded into memory, then decoded again: zlib both ways.
void libspng(Checks& checks) {
    // One byte a pixel, each using a different palette entry, so a swapped pixel or row shows.
    const unsigned char pixels[4] = {0, 1, 2, 3};
    spng_plte plte{};
    plte.n_entries = 4;
    // The channels run differently, red 0 to 180, green 255 down to 75 and blue 7 to 10, so
    // mixed-up channels or entries can't compare equal.
    for (unsigned i = 0; i < 4; ++i) {
        plte.entries[i].red = static_cast<uint8_t>(60 * i);
        plte.entries[i].green = static_cast<uint8_t>(255 - 60 * i);
        plte.entries[i].blue = static_cast<uint8_t>(7 + i);
    }

    Context encoder(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    checks.check(encoder != nullptr, "libspng: encoder context");
    if (!encoder) return;
    spng_ihdr ihdr{};
    ihdr.width = 2;
    ihdr.height = 2;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_INDEXED;
    // Set before encoding, so that the image goes to memory the library manages. Each later call
    // runs only if those before it worked, which keeps the first error for the report.
    int error = spng_set_option(encoder.get(), SPNG_ENCODE_TO_BUFFER, 1);
    if (!error) error = spng_set_ihdr(encoder.get(), &ihdr);
    if (!error) error = spng_set_plte(encoder.get(), &plte);
    // SPNG_FMT_PNG takes the pixels in the image's own format, here one index byte each, and
    // finalizing writes the end of the PNG so that the buffer is complete.
    if (!error) error = spng_encode_image(encoder.get(), pixels, sizeof pixels, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    checks.check(error == 0, "libspng: encoding");
    if (error) {
        std::fprintf(stderr, "  %s\n", spng_strerror(error));
        return;
    }
    size_t size = 0;
    // The caller owns the buffer it gets and must release it with free, hence the deleter.
    std::unique_ptr<void, decltype(&std::free)> png(spng_get_png_buffer(encoder.get(), &size, &error), std::free);
    // The size is tested before memcmp, so the 8 signature bytes are compared only when there are
    // that many.
    checks.check(png != nullptr && size > 8 && std::memcmp(png.get(), "\x89PNG\r\n\x1a\n", 8) == 0,
                 "libspng: a PNG in memory");
    if (!png) return;

    // Declared after the buffer and so destroyed before it; the decoder reads from that memory
    // without taking ownership.
    Context decoder(spng_ctx_new(0), spng_ctx_free);
    checks.check(decoder != nullptr, "libspng: decoder context");
    if (!decoder) return;
    unsigned char decoded[4] = {};
    size_t decoded_size = 0;
    spng_ihdr read_ihdr{};
    spng_plte read_plte{};
    error = spng_set_png_buffer(decoder.get(), png.get(), size);
    if (!error) error = spng_decoded_image_size(decoder.get(), SPNG_FMT_PNG, &decoded_size);
    // A size other than 4 is turned into an error of the library's own, so it skips the decoding
    // and is reported like the rest.
    if (!error && decoded_size != sizeof decoded) error = SPNG_EOVERFLOW;
    if (!error) error = spng_decode_image(decoder.get(), decoded, sizeof decoded, SPNG_FMT_PNG, 0);
    if (!error) error = spng_get_ihdr(decoder.get(), &read_ihdr);
    if (!error) error = spng_get_plte(decoder.get(), &read_plte);
    checks.check(error == 0, "libspng: decoding");
    if (error) {
        std::fprintf(stderr, "  %s\n", spng_strerror(error));
        return;
    }
    checks.check(read_ihdr.width == 2 && read_ihdr.height == 2 && read_ihdr.color_type == SPNG_COLOR_TYPE_INDEXED,
                 "libspng: header read back");
    checks.check(std::memcmp(decoded, pixels, sizeof pixels) == 0, "libspng: indices read back");
    // With a wrong number of entries the loop never starts, and otherwise it stops at the first
    // entry that differs.
    bool same_palette = read_plte.n_entries == 4;
    for (unsigned i = 0; same_palette && i < 4; ++i)
        same_palette = read_plte.entries[i].red == plte.entries[i].red &&
                       read_plte.entries[i].green == plte.entries[i].green &&
                       read_plte.entries[i].blue == plte.entries[i].blue;
    checks.check(same_palette, "libspng: palette read back");
}

// One JSON Lines record on one line: keys sorted, a tab and quotes escaped,
// UTF-8 passed through, a count beyond 32 bits whole.
void nlohmann_json(Checks& checks) {
    // The keys are given as path, count, act and must come out as act, count, path. The LL keeps
    // 5000000000 whole where long has 32 bits, as on Windows.
    nlohmann::json record = {{"path", "data/a\t\"b\"/\xc3\xa9.dt1"}, {"count", 5000000000LL}, {"act", true}};
    const std::string line = record.dump();
    checks.check(line == "{\"act\":true,\"count\":5000000000,\"path\":\"data/a\\t\\\"b\\\"/\xc3\xa9.dt1\"}",
                 "nlohmann/json: dump");
}

}  // namespace

// Each library is tried even if one before it failed. The exit code is 1 and not the count,
// because some systems keep only its low 8 bits and 256 failures would read as 0.
int main() {
    Checks checks;
    little_cms(checks);
    libspng(checks);
    nlohmann_json(checks);
    if (checks.failed == 0) std::puts("Little CMS, libspng over zlib and nlohmann/json: all checks hold");
    return checks.failed == 0 ? 0 : 1;
}
