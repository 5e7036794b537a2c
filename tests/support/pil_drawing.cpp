// pil_drawing.cpp: a raster display against a PIL reference drawing.
#include "support/pil_drawing.h"

#include <vector>

#include "support/command_output.h"
#include "support/test_paths.h"

// Compares a raster display with a reference picture that a Python script writes to its output,
// three bytes a pixel.
void RequirePil()
{
    if (CommandOutput("/usr/bin/python3 -c 'import PIL' 2>&1 && echo ok").find("ok") == std::string::npos)
        FAIL() << "python3-pil is needed (tools/install-deps installs it)";
}

void ExpectPilDrawing(const RasterDisplay &raster, const std::string &script, const std::string &arguments)
{
    int status = -1;
    std::string out = CommandOutput("/usr/bin/python3 " + TestPaths_Source() + "/" + script + " " + arguments, &status);
    ASSERT_EQ(0, status) << out;
    // A 240 by 320 display needs 230400 bytes; a shorter output would be read past its end below.
    ASSERT_EQ((size_t)raster.width * raster.height * 3, out.size());
    std::vector<uint32_t> pixels = raster.Pixels();
    int wrong = 0;
    // Stops after ten differences, so a wholly different picture does not flood the report.
    for (int32_t i = 0; i < raster.width * raster.height && wrong < 10; i++) {
        // Without the uint8_t cast, a byte of 0x80 or more would be sign-extended where char is
        // signed and spill into the other channels.
        auto byte = [&](int k) { return (uint32_t)(uint8_t)out[(size_t)i * 3 + k]; };
        uint32_t want = byte(0) << 16 | byte(1) << 8 | byte(2);
        if (pixels[i] != want) {
            ADD_FAILURE() << "pixel " << i % raster.width << "," << i / raster.width << ": " << std::hex << pixels[i]
                          << " drawn, " << want << " in the reference";
            wrong++;
        }
    }
}
