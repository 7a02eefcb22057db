// The Windows executable's resources, read back through the Win32 API from the built
// quenvale-radio.exe: the icon group (and the packaging icons it is made from), the version
// block, the application manifest and the PE header's subsystem.
// The resource types (RT_ICON and the others) in their wide form.
#define UNICODE 1
#include <windows.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "main/window_icon.h"

namespace {

using Bytes = std::vector<uint8_t>;

// An unreadable file is recorded as a non-fatal failure, because a fatal gtest assertion cannot be
// used in a function that returns a value. The caller then goes on with empty bytes, which its own
// comparison or size check has to catch.
Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The executable's resources, loaded as data (nothing of it runs).
class Resources : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryExA(QV_TEST_EXE, nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load " << QV_TEST_EXE << ": " << GetLastError();
  }
  // gtest calls this even after the fatal assertion in SetUp has failed, so the handle can still
  // be null here.
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // Takes the type before the name, the reverse of FindResourceW. A missing resource gives empty
  // bytes. The locked pointer refers to memory of the loaded module, so the bytes are copied and
  // stay valid after FreeLibrary.
  Bytes resource(LPCWSTR type, LPCWSTR name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
    return Bytes(data, data + SizeofResource(module_, found));
  }

  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
struct GroupHeader {
  WORD reserved, type, count;
};
// The two-byte packing matters for this type: its fields take 14 bytes, which default alignment
// would pad to 16 because of the DWORD. Entries lie back to back in the resource, so the padding
// would misplace the second entry and those after it.
struct GroupEntry {
  BYTE width, height, colours, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

struct IconImage {
  unsigned size;
  Bytes png;
};

// The group's images in its order, each checked to be a square 32-bit RGBA PNG of its size.
std::vector<IconImage> icon_group(const Bytes& group, const std::function<Bytes(WORD)>& image_of) {
  std::vector<IconImage> images;
  GroupHeader header{};
  // A group too short for its header yields no images, which the caller sees as a wrong list of
  // sizes.
  if (group.size() < sizeof header) return images;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1) << "an icon group";
  for (WORD i = 0; i < header.count; ++i) {
    GroupEntry entry{};
    // With a 6-byte header and 14-byte entries, entry 0 starts at byte 6, entry 1 at 20 and entry
    // 2 at 34.
    const size_t at = sizeof header + i * sizeof entry;
    if (group.size() < at + sizeof entry) break;
    std::memcpy(&entry, group.data() + at, sizeof entry);
    // The width is a single byte and cannot hold 256, so the icon format writes that size as 0;
    // the height follows the same rule.
    const unsigned size = entry.width == 0 ? 256 : entry.width;
    EXPECT_EQ(entry.height == 0 ? 256u : entry.height, size);
    EXPECT_EQ(entry.bit_count, 32) << size << " px";
    Bytes png = image_of(entry.id);
    EXPECT_EQ(png.size(), entry.bytes) << size << " px";
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The checks below read up to byte 25, hence the minimum of 26: 8 bytes of signature, 8 of
    // chunk length and type, the width at 16, the height at 20, then bit depth and colour type.
    if (png.size() < 26 || std::memcmp(png.data(), kSignature, 8) != 0) {
      ADD_FAILURE() << "the " << size << "-pixel image is not a PNG";
      // The rejected image is left out of the result, so the list of sizes also comes out short.
      continue;
    }
    // PNG stores its numbers with the highest byte first: the bytes 0, 0, 1, 0 give 256. Widening
    // before the shift keeps a top byte of 0x80 or more out of the sign bit of an int.
    auto be32 = [&](size_t off) {
      return uint32_t{png[off]} << 24 | uint32_t{png[off + 1]} << 16 | uint32_t{png[off + 2]} << 8 |
             png[off + 3];
    };
    EXPECT_EQ(be32(16), size);
    EXPECT_EQ(be32(20), size);
    EXPECT_EQ(png[24], 8) << "8 bits a channel";
    EXPECT_EQ(png[25], 6) << "red, green, blue and alpha";
    images.push_back({size, std::move(png)});
  }
  return images;
}

TEST_F(Resources, IconGroupHoldsTheSixImagesTheLargestTheFrontEndsIcon) {
  std::vector<LPCWSTR> groups;
  // The callback captures nothing so that it converts to a plain function pointer, and the vector
  // reaches it through the LONG_PTR argument. Returning TRUE continues the enumeration, so a
  // second group would be counted too.
  EnumResourceNamesW(
      module_, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR out) -> BOOL {
        reinterpret_cast<std::vector<LPCWSTR>*>(out)->push_back(name);
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_EQ(groups.size(), 1u) << "one application icon";
  // The group holds just a directory of ids; the pixels of an entry are a separate RT_ICON
  // resource, fetched here by that id.
  const auto images = icon_group(resource(RT_GROUP_ICON, groups[0]), [this](WORD id) {
    return resource(RT_ICON, MAKEINTRESOURCEW(id));
  });
  std::vector<unsigned> sizes;
  for (const IconImage& image : images) sizes.push_back(image.size);
  // The order is part of the check, since the comparisons below pick the 32-pixel image by index 2
  // and the 256-pixel one by index 5.
  EXPECT_EQ(sizes, (std::vector<unsigned>{16, 24, 32, 48, 64, 256}));
  // Fatal, because indexing a shorter list would read past its end.
  ASSERT_EQ(images.size(), 6u);
  EXPECT_TRUE(images[5].png == read_file(QV_TEST_SOURCE "/web/public/icon-256.png"))
      << "the 256-pixel image is icon-256.png byte for byte";
  // The packaging icons the installer and the build take agree with the group.
  EXPECT_TRUE(images[2].png == read_file(QV_TEST_SOURCE "/src/icons/32x32.png"));
  // 128 pixels at twice the scale are 256, so this file has to equal the largest image as well.
  EXPECT_TRUE(images[5].png == read_file(QV_TEST_SOURCE "/src/icons/128x128@2x.png"));
}

// The icon group's image of `size` pixels as the system picks and decodes it: RGBA, rows from
// the top; empty when it cannot.
Bytes decoded_icon(HMODULE module, unsigned size) {
  const auto resource_of = [module](LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (found == nullptr) return Bytes{};
    const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    return Bytes(data, data + SizeofResource(module, found));
  };
  // The group is looked up under the number 1, unlike the test above, which takes whatever name
  // the enumeration finds.
  Bytes group = resource_of(RT_GROUP_ICON, MAKEINTRESOURCEW(1));
  if (group.empty()) return {};
  const int side = static_cast<int>(size);
  // The system picks the best match for the wanted size, not necessarily an equal one; the icon is
  // then created at exactly `side` pixels. The exact sizes in the group are checked by the icon
  // group test.
  const int id = LookupIconIdFromDirectoryEx(group.data(), TRUE, side, side, LR_DEFAULTCOLOR);
  if (id == 0) return {};
  Bytes png = resource_of(RT_ICON, MAKEINTRESOURCEW(id));
  HICON icon = CreateIconFromResourceEx(png.data(), static_cast<DWORD>(png.size()), TRUE,
                                        0x00030000, side, side, LR_DEFAULTCOLOR);
  if (icon == nullptr) return {};
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = side;
  format.bmiHeader.biHeight = -side;  // rows from the top
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // At four bytes a pixel a row needs no padding to the 4-byte boundary of a bitmap, so 32 pixels
  // square take exactly 4096 bytes.
  Bytes bgra(size * size * 4);
  HDC memory = CreateCompatibleDC(nullptr);
  const int rows = GetDIBits(memory, info.hbmColor, 0, size, bgra.data(), &format, DIB_RGB_COLORS);
  DeleteDC(memory);
  // GetIconInfo hands out copies of the colour and mask bitmaps that belong to the caller, so they
  // are deleted in addition to the icon itself.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  DestroyIcon(icon);
  // GetDIBits returns the number of rows copied; an incomplete copy counts as a failed decode.
  if (rows != side) return {};
  Bytes rgba(bgra.size());
  // GDI delivers blue, green, red, alpha. Red and blue change places, while green and alpha stay
  // where they are.
  for (size_t i = 0; i < bgra.size(); i += 4) {
    rgba[i] = bgra[i + 2], rgba[i + 1] = bgra[i + 1], rgba[i + 2] = bgra[i],
    rgba[i + 3] = bgra[i + 3];
  }
  return rgba;
}

TEST_F(Resources, ThirtyTwoPixelImageDecodesToTheDefaultWindowIcon) {
  const Bytes rgba = decoded_icon(module_, 32);
  const qv::shell::RgbaImage expected = qv::default_window_icon();
  // A failed decode gives an empty result, which stops the test here instead of passing a
  // comparison of zero bytes.
  ASSERT_EQ(expected.pixels.size(), rgba.size());
  size_t differing = 0;
  for (size_t i = 0; i < rgba.size(); ++i) differing += rgba[i] != expected.pixels[i];
  EXPECT_EQ(differing, 0u) << "bytes of the decoded image that differ from the window icon";
}

TEST_F(Resources, EverySizeIsTheOneDrawing) {
  // Each smaller image against the 256-pixel one averaged down to its size, over a grey
  // background: a render of the same drawing differs only by its anti-aliasing.
  const Bytes large = decoded_icon(module_, 256);
  ASSERT_EQ(large.size(), 256u * 256 * 4);
  for (unsigned size : {16u, 24u, 32u, 48u, 64u}) {
    const Bytes small = decoded_icon(module_, size);
    ASSERT_EQ(small.size(), size * size * 4) << size << " px";
    double difference = 0;
    for (unsigned y = 0; y < size; ++y) {
      for (unsigned x = 0; x < size; ++x) {
        for (unsigned c = 0; c < 3; ++c) {
          // Over grey: the colour where the image covers it, grey where it is clear.
          auto over_grey = [](const Bytes& image, size_t at, unsigned channel) {
            // Colour values hidden under clear pixels drop out: alpha 0 gives 128 whatever the
            // channel holds, and alpha 255 gives the channel itself.
            const double alpha = image[at + 3] / 255.0;
            return image[at + channel] * alpha + 128 * (1 - alpha);
          };
          double sum = 0;
          unsigned count = 0;
          // Integer bounds make neighbouring boxes meet without gap or overlap even where 256 is
          // not a multiple of the size: at 24 pixels the first rows cover 0 to 9, 10 to 20 and 21
          // to 31. With sizes up to 64 a box is at least 4 by 4, so `count` is not zero.
          for (unsigned ly = y * 256 / size; ly < (y + 1) * 256 / size; ++ly) {
            for (unsigned lx = x * 256 / size; lx < (x + 1) * 256 / size; ++lx) {
              sum += over_grey(large, (size_t{ly} * 256 + lx) * 4, c);
              ++count;
            }
          }
          difference += std::abs(over_grey(small, (size_t{y} * size + x) * 4, c) - sum / count);
        }
      }
    }
    // The sum runs over three colour channels per pixel, so the limit is a mean on the 0 to 255
    // scale; at 24 pixels the divisor is 1728.
    EXPECT_LT(difference / (size * size * 3), 12.0) << "mean difference at " << size << " px";
  }
}

TEST_F(Resources, VersionBlockIsLanguageNeutralUnicodeAndNamesTheProduct) {
  const std::wstring exe = L"" QV_TEST_EXE_W;
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(exe.c_str(), &ignored);
  ASSERT_GT(size, 0u) << GetLastError();
  std::vector<uint8_t> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, size, block.data()));
  // VerQueryValueW returns pointers into `block`, here and below, so the vector must stay alive
  // and unresized while they are used.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The high word is the major number and the low word the minor one; the LS half holds the
  // remaining two parts in the same way.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000006u) << "0.6";
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000000u) << "0.0";
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000006u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00000000u);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // The length is in bytes: one language and code page pair is two WORDs, and a second pair would
  // make it 8.
  ASSERT_EQ(length, 4u) << "one language";
  EXPECT_EQ(translation[0], 0x0000) << "language neutral";
  EXPECT_EQ(translation[1], 1200) << "Unicode";

  const struct {
    const wchar_t* name;
    const wchar_t* value;  // null: any text but the empty one
  } strings[] = {
      {L"CompanyName", L"Quenvale"}, {L"FileDescription", L"Quenvale Radio"},
      {L"FileVersion", L"0.6.0"},    {L"ProductName", L"Quenvale Radio"},
      {L"ProductVersion", L"0.6.0"}, {L"LegalCopyright", nullptr},
  };
  for (const auto& entry : strings) {
    wchar_t* text = nullptr;
    // The table's name is the translation pair in hexadecimal: language 0000, then 04b0, which is
    // 1200.
    const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + entry.name;
    ASSERT_TRUE(
        VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&text), &length))
        << "no " << std::string(entry.name, entry.name + wcslen(entry.name));
    const std::wstring value(text);
    if (entry.value != nullptr) {
      EXPECT_EQ(value, entry.value);
    } else {
      EXPECT_FALSE(value.empty());
    }
  }
}

TEST_F(Resources, ManifestAsksForCommonControlsSixAndPerMonitorScaleAwareness) {
  const Bytes manifest = resource(RT_MANIFEST, CREATEPROCESS_MANIFEST_RESOURCE_ID);
  ASSERT_FALSE(manifest.empty());
  const std::string text(manifest.begin(), manifest.end());
  const size_t dependency = text.find("<dependentAssembly>");
  ASSERT_NE(dependency, std::string::npos);
  // The search is confined to this element, so that a type or version attribute elsewhere in the
  // manifest cannot satisfy it. Without a closing tag the substring runs to the end of the text.
  const size_t end = text.find("</dependentAssembly>", dependency);
  const std::string identity = text.substr(dependency, end - dependency);
  for (const char* part : {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"",
                           "version=\"6.0.0.0\"", "processorArchitecture=\"*\""}) {
    EXPECT_NE(identity.find(part), std::string::npos) << part;
  }
  // Per monitor version 2, per monitor where the system does not know version 2, and the older
  // systems' element (read only where the newer one is not) saying per monitor as well; both
  // in the application's window settings.
  for (const char* part :
       {"<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">", "<windowsSettings>",
        "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
        "PerMonitorV2, PerMonitor</dpiAwareness>",
        "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm"
        "</dpiAware>"}) {
    // This compares text and does not parse XML, so a change of quoting, attribute order or
    // spacing in the manifest fails here even if its meaning is the same.
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

// Reads the headers from the file's raw bytes, so it needs no loaded module. The size assertions
// come before the copies they protect.
TEST(Executable, IsA64BitWindowedProgram) {
  const Bytes file = read_file(QV_TEST_EXE);
  IMAGE_DOS_HEADER dos{};
  ASSERT_GE(file.size(), sizeof dos);
  std::memcpy(&dos, file.data(), sizeof dos);
  ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
  IMAGE_NT_HEADERS64 nt{};
  // The DOS header's e_lfanew gives the file offset of the PE headers, which do not start at a
  // fixed place.
  ASSERT_GE(file.size(), static_cast<size_t>(dos.e_lfanew) + sizeof nt);
  std::memcpy(&nt, file.data() + dos.e_lfanew, sizeof nt);
  ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
  EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
  EXPECT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
  EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI) << "it opens no console";
}

}  // namespace
