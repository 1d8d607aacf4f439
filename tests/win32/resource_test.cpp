// The resources of the shipped programs, read through the Windows API as Explorer, the
// taskbar and the loader read them: the version resource (GetFileVersionInfoW and
// VerQueryValueW), the icon (the first icon group, loaded with LoadImageW at each size and
// compared byte for byte with packaging/icons/gasmeter.ico) and the application manifest
// (an activation context made from it, asked what it declares and which common controls it
// loads).
//
// Run under Wine by CTest in the Windows build. The programs' paths come from the build.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it builds on.
#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace gm::test {
namespace {

struct Program {
  const char* path;       // as the build names it
  const char* file_name;  // OriginalFilename
  bool window;            // the window tool: common controls 6, DPI awareness
};

const Program kPrograms[] = {
    {GASMETER_WINDOW_EXE, "gasmeter.exe", true},
    {GASMETER_READ_EXE, "gasmeter-read.exe", false},
    {GASMETER_RECORD_EXE, "gasmeter-record.exe", false},
};

// Under Wine a Linux path is on drive Z:.
std::wstring WindowsPath(const std::string& path) {
  std::wstring wide = path.starts_with("/") ? L"Z:" : L"";
  for (char c : path)
    wide += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  return out;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(Narrow(WindowsPath(path)), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The holder named in packaging/copyright ("Copyright: 2026 gasmeter developers").
std::string CopyrightHolder() {
  const std::vector<std::uint8_t> bytes =
      ReadFile(std::string(GASMETER_SOURCE_DIR) + "/packaging/copyright");
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  const std::string field = "Copyright: ";
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return line.substr(field.size());
  }
  return "";
}

class ProgramResources : public ::testing::TestWithParam<Program> {
 protected:
  void SetUp() override {
    path_ = WindowsPath(GetParam().path);
    module_ = LoadLibraryExW(path_.c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << GetParam().path << ": error " << GetLastError();
  }
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The version resource's string VALUE under its first translation, "" when missing.
  std::string VersionString(const wchar_t* name) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
    if (size == 0) return "";
    std::vector<std::uint8_t> info(size);
    if (!GetFileVersionInfoW(path_.c_str(), 0, size, info.data())) return "";
    struct Translation {
      WORD language;
      WORD code_page;
    }* translation = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &length) ||
        length < sizeof *translation)
      return "";
    wchar_t key[128];
    swprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info.data(), key, reinterpret_cast<void**>(&value), &length) || length == 0)
      return "";
    return Narrow(value);
  }

  std::wstring path_;
  HMODULE module_ = nullptr;
};

TEST_P(ProgramResources, VersionResourceNamesTheProjectVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &ignored);
  ASSERT_GT(size, 0u) << "no version resource";
  std::vector<std::uint8_t> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path_.c_str(), 0, size, info.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);

  unsigned major = 0, minor = 0, patch = 0;
  ASSERT_EQ(std::sscanf(GASMETER_PROJECT_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(minor, major));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, patch));
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
  EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  EXPECT_EQ(VersionString(L"FileVersion"), GASMETER_PROJECT_VERSION);
  EXPECT_EQ(VersionString(L"ProductVersion"), GASMETER_PROJECT_VERSION);
  EXPECT_EQ(VersionString(L"ProductName"), "gasmeter");
  EXPECT_EQ(VersionString(L"OriginalFilename"), GetParam().file_name);
  const std::string stem = GetParam().file_name;
  EXPECT_EQ(VersionString(L"InternalName"), stem.substr(0, stem.rfind('.')));
  // What Task Manager and the file's Properties call it.
  EXPECT_NE(VersionString(L"FileDescription").find("gas meter"), std::string::npos)
      << VersionString(L"FileDescription");
  const std::string holder = CopyrightHolder();
  ASSERT_FALSE(holder.empty()) << "no Copyright: line in packaging/copyright";
  EXPECT_EQ(VersionString(L"LegalCopyright"), "Copyright \u00a9 " + holder);
  EXPECT_EQ(VersionString(L"CompanyName"), holder.substr(holder.find_first_not_of("0123456789- ")));
}

// The .ico's directory: each image's size and where its bytes are.
struct IcoImage {
  int width;
  int height;
  std::vector<std::uint8_t> bytes;
};

std::vector<IcoImage> IcoImages(const std::vector<std::uint8_t>& ico) {
  std::vector<IcoImage> images;
  if (ico.size() < 6) return images;
  const unsigned count = ico[4] | ico[5] << 8;
  for (unsigned i = 0; i < count && 6 + 16 * (i + 1) <= ico.size(); ++i) {
    const std::uint8_t* entry = &ico[6 + 16 * i];
    std::uint32_t size = 0, offset = 0;
    std::memcpy(&size, entry + 8, 4);
    std::memcpy(&offset, entry + 12, 4);
    if (offset + size > ico.size()) return {};
    images.push_back({entry[0] == 0 ? 256 : entry[0],
                      entry[1] == 0 ? 256 : entry[1],
                      {ico.begin() + offset, ico.begin() + offset + size}});
  }
  return images;
}

// The icon Explorer shows for a program: the first icon group of its resources.
TEST_P(ProgramResources, FirstIconGroupIsTheProjectIcon) {
  std::vector<std::uintptr_t> groups;
  EnumResourceNamesW(
      module_, RT_GROUP_ICON,
      [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR list) -> BOOL {
        reinterpret_cast<std::vector<std::uintptr_t>*>(list)->push_back(
            reinterpret_cast<std::uintptr_t>(name));
        return TRUE;
      },
      reinterpret_cast<LONG_PTR>(&groups));
  ASSERT_FALSE(groups.empty()) << "no icon group";
  // A numeric id, not a name: the window classes load it by that id.
  EXPECT_EQ(groups.front(), 1u);

  const std::vector<IcoImage> ico =
      IcoImages(ReadFile(std::string(GASMETER_SOURCE_DIR) + "/packaging/icons/gasmeter.ico"));
  ASSERT_GE(ico.size(), 2u) << "packaging/icons/gasmeter.ico unreadable";

  HRSRC group_resource = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
  ASSERT_NE(group_resource, nullptr);
  const auto* group =
      static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, group_resource)));
  ASSERT_NE(group, nullptr);
  const unsigned count = group[4] | group[5] << 8;
  ASSERT_EQ(count, ico.size()) << "the icon group holds another number of images";
  for (unsigned i = 0; i < count; ++i) {
    // GRPICONDIRENTRY: 14 bytes, the image's RT_ICON id last.
    const std::uint8_t* entry = group + 6 + 14 * i;
    const int width = entry[0] == 0 ? 256 : entry[0];
    const WORD id = static_cast<WORD>(entry[12] | entry[13] << 8);
    HRSRC image = FindResourceW(module_, MAKEINTRESOURCEW(id), RT_ICON);
    ASSERT_NE(image, nullptr) << "image " << id;
    const auto* bytes =
        static_cast<const std::uint8_t*>(LockResource(LoadResource(module_, image)));
    const DWORD size = SizeofResource(module_, image);
    const IcoImage& expected = ico[i];
    EXPECT_EQ(width, expected.width);
    EXPECT_TRUE(size == expected.bytes.size() &&
                std::memcmp(bytes, expected.bytes.data(), size) == 0)
        << "the " << width << "-pixel image differs from packaging/icons/gasmeter.ico";

    // What the shell gets when it asks for that size.
    HANDLE icon =
        LoadImageW(module_, MAKEINTRESOURCEW(1), IMAGE_ICON, expected.width, expected.height, 0);
    ASSERT_NE(icon, nullptr) << expected.width << " pixels: error " << GetLastError();
    ICONINFO icon_info{};
    ASSERT_TRUE(GetIconInfo(static_cast<HICON>(icon), &icon_info));
    BITMAP bitmap{};
    GetObjectW(icon_info.hbmColor, sizeof bitmap, &bitmap);
    EXPECT_EQ(bitmap.bmWidth, expected.width);
    EXPECT_EQ(bitmap.bmHeight, expected.height);
    DeleteObject(icon_info.hbmColor);
    DeleteObject(icon_info.hbmMask);
    DestroyIcon(static_cast<HICON>(icon));
  }
}

// The namespaces of the windowsSettings a manifest may declare.
constexpr wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

// The manifest as the loader takes it: an activation context made from the program's
// RT_MANIFEST resource 1.
class ActivationContext {
 public:
  explicit ActivationContext(const std::wstring& path) {
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    handle_ = CreateActCtxW(&request);
  }
  ~ActivationContext() {
    if (valid()) ReleaseActCtx(handle_);
  }
  ActivationContext(const ActivationContext&) = delete;
  ActivationContext& operator=(const ActivationContext&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

  std::string Setting(const wchar_t* name_space, const wchar_t* name) const {
    wchar_t value[256] = L"";
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, handle_, name_space, name, value, 256, &written)) return "";
    return Narrow(value);
  }

  std::vector<std::uint8_t> Query(ULONG info_class) const {
    SIZE_T needed = 0;
    QueryActCtxW(0, handle_, nullptr, info_class, nullptr, 0, &needed);
    std::vector<std::uint8_t> out(needed);
    if (needed == 0 ||
        !QueryActCtxW(0, handle_, nullptr, info_class, out.data(), out.size(), &needed))
      return {};
    return out;
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Whether a button made within `context` (none: the process's default) is one of common
// controls 6: only those answer BCM_GETIDEALSIZE; the old ones of user32 do not know it.
bool ButtonIsVersion6(HANDLE context) {
  ULONG_PTR cookie = 0;
  if (context != nullptr && !ActivateActCtx(context, &cookie)) return false;
  HWND button = CreateWindowExW(0, L"Button", L"OK", BS_PUSHBUTTON, 0, 0, 80, 24, HWND_MESSAGE,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
  if (context != nullptr) DeactivateActCtx(0, cookie);
  if (button == nullptr) {
    ADD_FAILURE() << "no button: error " << GetLastError();
    return false;
  }
  SIZE ideal{0, 0};
  const bool answered = SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
  DestroyWindow(button);
  return answered && ideal.cx > 0;
}

bool Contains(const std::vector<std::uint8_t>& bytes, const GUID& id) {
  const auto* first = reinterpret_cast<const std::uint8_t*>(&id);
  return std::search(bytes.begin(), bytes.end(), first, first + sizeof id) != bytes.end();
}

TEST_P(ProgramResources, ManifestIsTakenByTheLoader) {
  ASSERT_NE(FindResourceW(module_, MAKEINTRESOURCEW(1), RT_MANIFEST), nullptr)
      << "no RT_MANIFEST 1";
  ActivationContext context(path_);
  ASSERT_TRUE(context.valid()) << "the manifest does not parse: error " << GetLastError();

  // Runs as the user who starts it, never asking for more.
  const std::vector<std::uint8_t> run_level = context.Query(RunlevelInformationInActivationContext);
  ASSERT_GE(run_level.size(), sizeof(ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION));
  const auto* level =
      reinterpret_cast<const ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION*>(run_level.data());
  EXPECT_EQ(level->RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
  EXPECT_EQ(level->UiAccess, 0u);

  // Declared for Windows 7 to 11, so none of them applies its compatibility shims. The
  // elements' layout grew over the years; their ids are found wherever they are.
  const std::vector<std::uint8_t> compatibility =
      context.Query(CompatibilityInformationInActivationContext);
  const GUID windows10 = {
      0x8e0f7a12, 0xbfb3, 0x4fe8, {0xb9, 0xa5, 0x48, 0xfd, 0x50, 0xa1, 0x5a, 0x9a}};
  const GUID windows81 = {
      0x1f676c76, 0x80e1, 0x4239, {0x95, 0xbb, 0x83, 0xd0, 0xf6, 0xd0, 0xda, 0x78}};
  const GUID windows8 = {
      0x4a2f28e3, 0x53b9, 0x4441, {0xba, 0x9c, 0xd6, 0x9d, 0x4a, 0x4a, 0x6e, 0x38}};
  const GUID windows7 = {
      0x35138b9a, 0x5d96, 0x4fbd, {0x8e, 0x2d, 0xa2, 0x44, 0x02, 0x25, 0xf9, 0x3a}};
  ASSERT_GE(compatibility.size(), sizeof(DWORD));
  DWORD elements = 0;
  std::memcpy(&elements, compatibility.data(), sizeof elements);
  EXPECT_EQ(elements, 4u);
  for (const GUID& os : {windows10, windows81, windows8, windows7}) {
    EXPECT_TRUE(Contains(compatibility, os)) << "a supportedOS id is missing";
  }

  if (GetParam().window) {
    // Common controls 6: the controls the system draws today, not those of comctl32 5.
    EXPECT_TRUE(ButtonIsVersion6(context.handle()));
    // The window scales itself per monitor.
    EXPECT_EQ(context.Setting(kSettings2005, L"dpiAware"), "true/pm");
    EXPECT_EQ(context.Setting(kSettings2016, L"dpiAwareness"), "PerMonitorV2");
  } else {
    EXPECT_EQ(context.Setting(kSettings2005, L"dpiAware"), "");
    EXPECT_EQ(context.Setting(kSettings2016, L"dpiAwareness"), "");
  }
}

INSTANTIATE_TEST_SUITE_P(Shipped, ProgramResources, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           // gasmeter.exe -> gasmeter, gasmeter-read.exe -> gasmeter_read
                           std::string name = info.param.file_name;
                           name.resize(name.size() - 4);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Without a manifest a program gets the old controls: the check above tells them apart.
TEST(CommonControls, WithoutAManifestTheOldButtonIsUsed) {
  EXPECT_FALSE(ButtonIsVersion6(nullptr));
}

}  // namespace
}  // namespace gm::test
