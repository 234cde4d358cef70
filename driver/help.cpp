// The texts of --help, --version and the usage line, around the option
// lines that the table of options gives (driver/options.cpp).
#include <cstdio>

#include "corvane.h"
#include "driver/messages.h"

// The text ends in a space with no newline, so whatever is printed next carries on the same line.
void say_usage()
{
    std::fprintf(report_stream(), "Usage: Corvane(exe)  CFA_images(pgm)  First_frame_number  Last_frame_number  "
                "Output_RGB_images(ppm)  [True_RGB_images(ppm)] ");
}

// `option_lines` must not be null and has to bring its own final newline, since nothing follows it
// in the text.
void say_help(const char *option_lines)
{
    // The whole text is a printf format, so a literal percent sign has to be doubled:
    // cfa_%%03d.pgm prints as cfa_%03d.pgm. The option lines go in as an argument, so percent
    // signs inside them need no doubling.
    std::fprintf(report_stream(),
        "Usage: corvane [OPTION]... CFA_images First_frame_number Last_frame_number "
        "Output_RGB_images [True_RGB_images]\n"
        "Demosaicks a numbered sequence of raw Bayer frames (grayscale PGM, PNG or TIFF\n"
        "of 1 to 16 bits, or camera raw files such as DNG, CR2, NEF or ARW) into\n"
        "full-colour frames of the same depth (binary PPM, or PNG or TIFF for a pattern\n"
        "ending in .png, .tif or .tiff in any case), refining each frame from its\n"
        "neighbours.  With true frames (a pattern ending in ppm, .png, .tif or .tiff),\n"
        "prints the PSNR of every frame.\n"
        "\n"
        "A camera raw file gives its visible area, its Bayer layout (which sets\n"
        "--layout) and its levels: the black level is subtracted and the frames run at\n"
        "white level - black level.  The output is linear camera RGB.\n"
        "\n"
        "Patterns such as cfa_%%03d.pgm take the frame number; the range is inclusive and\n"
        "holds at least 4 frames.  A CFA pattern - reads PGM frames one after another\n"
        "from standard input; an output pattern - writes PPM frames to standard output,\n"
        "and the report goes to standard error.\n"
        "\n"
        "Options (anywhere before --; a word such as -3 is a frame number):\n"
        "%s",
        option_lines);
}

// Takes the string from corvane_version(), as the summary line of the JSON report does, so the two
// agree.
void say_version()
{
    std::fprintf(report_stream(), "corvane %s\n", corvane_version());
}
