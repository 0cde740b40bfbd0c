// Writes the seeds of the image fuzz target into the folder given: PNG and
// JPEG files of every component count made by stb_image_write, and the inputs
// that found faults of the decoder: a JPEG whose Huffman counts pass 256, a
// JPEG and a TGA header describing 16384 x 16384 pixels, a BMP, a JPEG whose
// scan is cut inside a block. Each seed starts with the target's option byte
// (bit 0: premultiply).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace
{
    typedef std::vector<unsigned char> Bytes;

    std::string g_Folder;

    void Append(void* context, void* data, int size)
    {
        Bytes* out = (Bytes*)context;
        out->insert(out->end(), (unsigned char*)data, (unsigned char*)data + size);
    }

    Bytes Pixels(int width, int height, int components)
    {
        Bytes pixels((size_t)(width * height * components));
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = (unsigned char)((i * 37 + 11) ^ (i >> 6));
        return pixels;
    }

    void Write(const char* name, unsigned char option, const Bytes& file)
    {
        std::string path = g_Folder + "/" + name;
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fputc(option, f) == EOF || fwrite(file.data(), 1, file.size(), f) != file.size() || fclose(f) != 0)
        {
            fprintf(stderr, "image_seeds: cannot write %s\n", path.c_str());
            exit(1);
        }
    }

    Bytes Png(int width, int height, int components)
    {
        Bytes pixels = Pixels(width, height, components), out;
        stbi_write_png_to_func(Append, &out, width, height, components, pixels.data(), width * components);
        return out;
    }

    Bytes Jpeg(int width, int height, int components, int quality)
    {
        Bytes pixels = Pixels(width, height, components), out;
        stbi_write_jpg_to_func(Append, &out, width, height, components, pixels.data(), quality);
        return out;
    }

    // The JPEG cut after `kept` bytes of its scan, then ended.
    Bytes CutScan(Bytes jpeg, size_t kept)
    {
        for (size_t i = 2; i + 3 < jpeg.size(); ++i)
        {
            if (jpeg[i] == 0xff && jpeg[i + 1] == 0xda)
            {
                size_t scan = i + 2 + ((size_t)jpeg[i + 2] << 8 | jpeg[i + 3]);
                jpeg.resize(scan + kept);
                jpeg.push_back(0xff);
                jpeg.push_back(0xd9);
                return jpeg;
            }
        }
        fprintf(stderr, "image_seeds: no scan\n");
        exit(1);
    }

    // The JPEG with the size in its frame header replaced.
    Bytes Resized(Bytes jpeg, unsigned width, unsigned height)
    {
        for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        {
            if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0)
            {
                jpeg[i + 5] = (unsigned char)(height >> 8);
                jpeg[i + 6] = (unsigned char)height;
                jpeg[i + 7] = (unsigned char)(width >> 8);
                jpeg[i + 8] = (unsigned char)width;
                return jpeg;
            }
        }
        fprintf(stderr, "image_seeds: no frame header\n");
        exit(1);
    }
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: image_seeds FOLDER\n");
        return 2;
    }
    g_Folder = argv[1];

    Write("png_l", 0, Png(7, 5, 1));
    Write("png_la", 0, Png(7, 5, 2));
    Write("png_rgb", 0, Png(7, 5, 3));
    Write("png_rgba", 0, Png(7, 5, 4));
    Write("png_rgba_premultiplied", 1, Png(9, 3, 4));
    Write("jpeg_l", 0, Jpeg(16, 8, 1, 90));
    Write("jpeg_rgb", 0, Jpeg(17, 9, 3, 90));
    Write("jpeg_rgb_low_quality", 0, Jpeg(24, 16, 3, 20));

    Write("jpeg_dht_counts_over_256", 0, { 0xff, 0xd8, 0xff, 0xc4, 0x03, 0x02, 0x00, 0xaf, 0xaf });
    Write("jpeg_16384_squared", 0, Resized(Jpeg(16, 16, 3, 90), 16384, 16384));
    // The decoder's refill shifted by 32 here: the scan ends inside a block.
    Write("jpeg_cut_scan", 0, CutScan(Jpeg(24, 16, 1, 90), 285));
    Write("tga_16384_squared", 0, { 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x40, 0x00, 0x40, 8, 0 });
    Bytes pixels = Pixels(4, 4, 3), bmp;
    stbi_write_bmp_to_func(Append, &bmp, 4, 4, 3, pixels.data());
    Write("bmp", 0, bmp);
    return 0;
}
