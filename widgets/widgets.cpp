#include "widgets/widgets.h"

#include "base/filenames.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace lx::widgets {

// ---------------------------------------------------------------- pictures

int64_t TRawImageDescription::MaskRowBytes(int width) const {
    int64_t bytes = (static_cast<int64_t>(std::max(width, 0)) + 7) / 8;
    if (MaskWordAligned && (bytes & 1)) ++bytes;
    return bytes;
}

bool TMaskHandleData::Shown(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width || y >= Height) return false;
    return ShownIn(Row(y), x);
}

void TLazIntfImage::SetSize(int width, int height) {
    if (width < 0 || height < 0) throw FPImageException("Invalid image size");
    auto data = std::make_shared<TBitmapHandleData>();
    data->Width = width;
    data->Height = height;
    // Zeros as the allocator gives them: the pages are written only by whoever fills them.
    data->Pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    FData = std::move(data);
}

TBitmapHandleData& TLazIntfImage::Writable() {
    // A handle made of these pixels never changes: write into a copy of them.
    if (FData.use_count() > 1) FData = std::make_shared<TBitmapHandleData>(*FData);
    return *FData;
}

void TLazIntfImage::SetColor(int x, int y, TWColor c) {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) throw FPImageException("Pixel index out of range");
    Writable().Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width()) + static_cast<size_t>(x)] = c & 0x00FFFFFF;
}

TWColor TLazIntfImage::GetColor(int x, int y) const {
    if (x < 0 || y < 0 || x >= Width() || y >= Height()) throw FPImageException("Pixel index out of range");
    return FData->Pixels[static_cast<size_t>(y) * static_cast<size_t>(Width()) + static_cast<size_t>(x)];
}

TWColor* TLazIntfImage::GetScanLine(int y) {
    if (y < 0 || y >= Height()) throw FPImageException("Row index out of range");
    return Writable().Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(Width());
}

void TLazIntfImage::CreateBitmaps(TBitmapHandle& bitmap, TMaskHandle& mask) const {
    if (!WidgetSet().CreateBitmaps(*this, nullptr, 0, FDescription, bitmap, mask))
        throw FPImageException("Failed to create bitmaps");
}

bool TWidgetSet::CreateBitmaps(const TLazIntfImage& image, const uint8_t* mask, size_t maskSize,
                               const TRawImageDescription& description, TBitmapHandle& bitmap, TMaskHandle& maskHandle) {
    if (image.Width() <= 0 || image.Height() <= 0) return false;
    TBitmapHandle b = image.SharePixels();
    std::shared_ptr<TMaskHandleData> m;
    if (mask) {
        int64_t rowBytes = description.MaskRowBytes(image.Width());
        if (static_cast<int64_t>(maskSize) < rowBytes * image.Height()) return false;
        m = std::make_shared<TMaskHandleData>();
        m->Width = image.Width();
        m->Height = image.Height();
        m->RowBytes = rowBytes;
        m->Reversed = description.MaskBitsReversed;
        m->Bits.assign(mask, mask + rowBytes * image.Height());
    }
    bitmap = std::move(b);
    maskHandle = std::move(m);
    return true;
}

void TBitmap::SetHandles(TBitmapHandle bitmap, TMaskHandle mask) {
    if (mask && (!bitmap || mask->Width != bitmap->Width || mask->Height != bitmap->Height))
        throw FPImageException("Mask does not fit the bitmap");
    FHandle = std::move(bitmap);
    FMask = std::move(mask);
    if (OnChange) OnChange();
}

TWColor TBitmap::GetPixel(int x, int y) const {
    if (!FHandle || x < 0 || y < 0 || x >= FHandle->Width || y >= FHandle->Height) return 0;
    return FHandle->Pixels[static_cast<size_t>(y) * static_cast<size_t>(FHandle->Width) + static_cast<size_t>(x)];
}

bool TBitmap::Shown(int x, int y) const {
    if (!FHandle || x < 0 || y < 0 || x >= FHandle->Width || y >= FHandle->Height) return false;
    return !FMask || FMask->Shown(x, y);
}

void TBitmap::ShownRow(int x, int y, int count, TWColor background, TWColor* out) const {
    if (count <= 0) return;
    std::fill_n(out, count, background);
    if (!FHandle || y < 0 || y >= FHandle->Height) return;
    const int from = std::max(x, 0);
    const int to = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(x) + count, FHandle->Width));
    if (from >= to) return;
    const TWColor* pixels = FHandle->Pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(FHandle->Width);
    TWColor* shown = out + (from - x);
    if (!FMask) {
        std::copy(pixels + from, pixels + to, shown);
        return;
    }
    const uint8_t* bits = FMask->Row(y);
    for (int px = from; px < to; ++px)
        if (FMask->ShownIn(bits, px)) shown[px - from] = pixels[px];
}

void TCanvas::FillRect(const TRect& r) {
    TRect c{std::max(r.Left, 0), std::max(r.Top, 0), std::min(r.Right, FWidth), std::min(r.Bottom, FHeight)};
    if (c.Left >= c.Right || c.Top >= c.Bottom) return;
    for (int y = c.Top; y < c.Bottom; ++y)
        std::fill_n(FPixels.begin() + static_cast<ptrdiff_t>(y) * FWidth + c.Left, c.Right - c.Left, Brush.Color & 0x00FFFFFF);
    if (OnInvalidate) OnInvalidate(c);
}

void TCanvas::Draw(int x, int y, const TBitmap& bitmap) {
    if (bitmap.Empty()) return;
    TRect c{std::max(x, 0), std::max(y, 0), std::min(x + bitmap.Width(), FWidth), std::min(y + bitmap.Height(), FHeight)};
    if (c.Left >= c.Right || c.Top >= c.Bottom) return;
    const TBitmapHandleData& b = *bitmap.Handle();
    const TMaskHandleData* mask = bitmap.MaskHandle().get();
    for (int py = c.Top; py < c.Bottom; ++py) {
        // Row py - y of the bitmap, from its column c.Left - x on, to row py of the canvas from c.Left on.
        const TWColor* from = b.Pixels.data() + static_cast<size_t>(py - y) * static_cast<size_t>(b.Width) + (c.Left - x);
        TWColor* to = FPixels.data() + static_cast<size_t>(py) * static_cast<size_t>(FWidth) + c.Left;
        const int n = c.Right - c.Left;
        if (!mask) {
            std::copy(from, from + n, to);
            continue;
        }
        const uint8_t* bits = mask->Row(py - y);
        for (int i = 0; i < n; ++i)
            if (mask->ShownIn(bits, c.Left - x + i)) to[i] = from[i];
    }
    if (OnInvalidate) OnInvalidate(c);
}

TWColor TCanvas::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
    return FPixels[static_cast<size_t>(y) * FWidth + x];
}

void TCanvas::SetSize(int width, int height) {
    width = std::max(width, 0);
    height = std::max(height, 0);
    if (width == FWidth && height == FHeight) return;
    std::vector<TWColor> p(static_cast<size_t>(width) * height, clFormBackground);
    for (int y = 0; y < std::min(height, FHeight); ++y)
        std::copy_n(FPixels.begin() + static_cast<ptrdiff_t>(y) * FWidth, std::min(width, FWidth), p.begin() + static_cast<ptrdiff_t>(y) * width);
    FPixels.swap(p);
    FWidth = width;
    FHeight = height;
}

// ---------------------------------------------------------------- controls

TControl::TControl(TControl* parent) : FParent(parent) {
    if (parent) parent->FControls.push_back(this);
}

TControl::~TControl() {
    if (FParent) {
        auto& v = FParent->FControls;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

void TControl::SetVisible(bool value) {
    if (FVisible == value) return;
    FVisible = value;
    Changed();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    Left = left;
    Top = top;
    Width = width;
    Height = height;
    Changed();
}

void TControl::Changed() { WidgetSet().ControlChanged(*this); }

void TControl::Update() { WidgetSet().UpdateControl(*this); }

TWinControl::TWinControl(TControl* parent) : TControl(parent) {
    if (parent) parent->FTabList.push_back(this);
}

TWinControl::~TWinControl() {
    if (TControl* parent = Parent()) {
        auto& v = parent->FTabList;
        v.erase(std::remove(v.begin(), v.end(), this), v.end());
    }
}

int TWinControl::TabOrder() const {
    if (!Parent()) return 0;
    const auto& v = Parent()->FTabList;
    return static_cast<int>(std::find(v.begin(), v.end(), this) - v.begin());
}

void TWinControl::SetTabOrder(int value) {
    if (!Parent()) return;
    auto& v = Parent()->FTabList;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    value = std::clamp(value, 0, static_cast<int>(v.size()));
    v.insert(v.begin() + value, this);
}

std::vector<TWinControl*> TabOrderList(const TControl& parent) {
    std::vector<TWinControl*> list;
    for (TWinControl* c : parent.TabList()) {
        list.push_back(c);
        std::vector<TWinControl*> inner = TabOrderList(*c);
        list.insert(list.end(), inner.begin(), inner.end());
    }
    return list;
}

std::vector<TWinControl*> FocusChain(const TControl& parent) {
    std::vector<TWinControl*> chain = TabOrderList(parent);
    chain.erase(std::remove_if(chain.begin(), chain.end(), [](TWinControl* c) { return !c->TabStop; }), chain.end());
    return chain;
}

bool TAction::Execute() {
    if (!Enabled() || !OnExecute) return false;
    Application().RunHandler(OnExecute);
    return true;
}

TAction& TActionList::Add(const std::string& name) {
    FActions.push_back(std::make_unique<TAction>());
    FActions.back()->Name = name;
    return *FActions.back();
}

TMenuItem& TMenuItem::Add(const std::string& name, const std::string& caption) {
    FItems.push_back(std::make_unique<TMenuItem>());
    FItems.back()->Name = name;
    FItems.back()->Caption = caption;
    return *FItems.back();
}

std::string TMenuItem::GetCaption() const {
    if (Caption.empty() && Action) return Action->Caption;
    return Caption;
}

void TMenuItem::Click() {
    // An item bound to an action runs the action alone: its OnClick is the
    // action's handler and must not run a second time.
    if (Action) {
        Action->Execute();
        return;
    }
    if (OnClick) Application().RunHandler(OnClick);
}

int TImageList::Add(TBitmapHandle bitmap, TMaskHandle mask) {
    FImages.emplace_back();
    FImages.back().SetHandles(std::move(bitmap), Masked ? std::move(mask) : nullptr);
    return Count() - 1;
}

void TToolButton::SetDown(bool value) {
    if (FDown == value) return;
    FDown = value;
    Changed();
}

void TToolButton::Click() {
    if (Style == TToolButtonStyle::tbsCheck) {
        FDown = !FDown;
        Changed();
    }
    if (OnClick) Application().RunHandler(OnClick);
}

void TButton::Click() {
    if (OnClick) Application().RunHandler(OnClick);
}

TImage::TImage(TControl* parent) : TControl(parent) {
    Picture.OnChange = [this] { Changed(); };
}

void TImage::MouseUp(TMouseButton button, int x, int y) {
    if (OnMouseUp) Application().RunHandler([&] { OnMouseUp(button, x, y); });
}

TForm::TForm() : TWinControl(nullptr) {
    FCanvas.OnInvalidate = [this](const TRect& r) { WidgetSet().InvalidateCanvas(*this, r); };
}

TForm::~TForm() { DestroyHandle(); }

void TForm::DestroyHandle() { WidgetSet().DestroyForm(*this); }

void TForm::SetCaption(const std::string& value) {
    FCaption = value;
    Changed();
}

void TForm::SetCursor(TCursor value) {
    FCursor = value;
    Changed();
}

void TForm::SetClientSize(int width, int height) {
    FCanvas.SetSize(width, height);
    for (TControl* c : Controls())
        if (c->Align == TAlign::alClient) {
            c->Width = width - c->Left;
            c->Height = height - c->Top;
        }
}

void TForm::ShowForm() { WidgetSet().ShowForm(*this); }

void TForm::Close() {
    SetVisible(false);
    if (Application().MainForm() == this) Application().Terminate();
}

// ---------------------------------------------------------------- dialogs

std::vector<TFilterEntry> ParseFilter(const std::string& filter) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= filter.size()) {
        size_t bar = filter.find('|', start);
        if (bar == std::string::npos) bar = filter.size();
        parts.push_back(filter.substr(start, bar - start));
        start = bar + 1;
    }
    std::vector<TFilterEntry> entries;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        TFilterEntry e;
        e.Name = parts[i];
        size_t s = 0;
        const std::string& pats = parts[i + 1];
        while (s <= pats.size()) {
            size_t semi = pats.find(';', s);
            if (semi == std::string::npos) semi = pats.size();
            if (semi > s) e.Patterns.push_back(pats.substr(s, semi - s));
            s = semi + 1;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

namespace {

// The folder of the last name a file dialog was confirmed with, among those whose
// folder could be listed (GUI thread only).
std::string& LastDialogFolder() {
    static std::string folder;
    return folder;
}

// The folder with its separator at the end.
std::string WithSeparator(std::string folder) {
#ifdef _WIN32
    if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
#else
    if (!folder.empty() && folder.back() != '/') folder += '/';
#endif
    return folder;
}

// A folder the user can list, as a file dialog lists it: its names can be read
// and the files under them reached. A folder that only exists is no place to
// start a dialog in: GTK 1.2's selection shows "Directory unreadable" there and
// takes no name typed, GTK 2's chooser reports that it cannot read it at every
// dialog. (Judged by listing it with the program's own rights, as the dialog
// will: for root every folder can be listed.)
bool CanListFolder(const std::string& name) {
    const std::string folder = WithSeparator(name);
#ifdef _WIN32
    const DWORD attributes = ::GetFileAttributesW(SystemFileName(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    WIN32_FIND_DATAW data;
    HANDLE h = ::FindFirstFileExW(SystemFileName(folder + "*").c_str(), FindExInfoBasic, &data,
                                  FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_FILE_NOT_FOUND;  // listed: nothing in it
    ::FindClose(h);
    return true;
#else
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    errno = 0;
    const bool listed = ::readdir(dir) != nullptr || errno == 0;
    ::closedir(dir);
    // Its names can be read; "." under it is reached only where its files are.
    struct stat st;
    return listed && ::stat((folder + ".").c_str(), &st) == 0;
#endif
}

// The working folder, with its separator at the end.
std::string WorkingFolder() {
#ifdef _WIN32
    std::wstring buffer(32768, L'\0');
    const DWORD n = ::GetCurrentDirectoryW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (n == 0 || n >= buffer.size()) return ".\\";
    buffer.resize(n);
    return WithSeparator(Utf8FileName(buffer));
#else
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE) return "./";
        buffer.resize(buffer.size() * 2);
    }
    return WithSeparator(buffer.data());
#endif
}

// The user's home folder, with its separator at the end; "" when there is none.
std::string HomeFolder() {
#ifdef _WIN32
    const wchar_t* profile = ::_wgetenv(L"USERPROFILE");
    return profile && *profile ? WithSeparator(Utf8FileName(profile)) : std::string();
#else
    const char* home = std::getenv("HOME");
    if (home && *home) return WithSeparator(home);
    const struct passwd* user = ::getpwuid(::geteuid());
    return user && user->pw_dir && *user->pw_dir ? WithSeparator(user->pw_dir) : std::string();
#endif
}

// The root of the file system the working folder is on.
std::string RootFolder() {
#ifdef _WIN32
    const std::string working = WorkingFolder();
    if (working.size() >= 3 && working[1] == ':') return working.substr(0, 3);
    return "C:\\";
#else
    return "/";
#endif
}

}  // namespace

bool FolderOfNameExists(const std::string& fileName) {
    const std::string folder = ExtractFilePath(fileName);
    return CanListFolder(folder.empty() ? WorkingFolder() : folder);
}

std::string DialogStartFolder(const std::string& fileName) {
    const std::string& last = LastDialogFolder();
    if (!last.empty() && CanListFolder(last)) return last;
    // The nearest folder above the name's that can be listed.
    std::string folder = ExtractFilePath(fileName);
    while (!folder.empty()) {
        if (CanListFolder(folder)) return folder;
        const std::string up = ExtractFilePath(folder.substr(0, folder.size() - 1));
        if (up.size() >= folder.size()) break;
        folder = up;
    }
    const std::string working = WorkingFolder();
    if (CanListFolder(working)) return working;
    const std::string home = HomeFolder();
    if (!home.empty() && CanListFolder(home)) return home;
    return RootFolder();
}

bool TFileDialog::Execute() {
    bool confirmed = false;
    if (!AnswerDialogFromTestScript(*this, confirmed)) confirmed = WidgetSet().ExecuteDialog(*this);
    if (confirmed && !FileName.empty() && FolderOfNameExists(FileName)) {
        const std::string folder = ExtractFilePath(FileName);
        LastDialogFolder() = folder.empty() ? WorkingFolder() : folder;
    }
    return confirmed;
}

bool AnswerDialogFromTestScript(TFileDialog& dialog, bool& confirmed) {
    const char* script = std::getenv("LXWIDGETS_DIALOG_ANSWERS");
    if (!script || !*script) return false;
    static size_t used = 0;  // lines answered so far
    std::ifstream in(script);
    std::string line;
    for (size_t i = 0; i <= used && std::getline(in, line); ++i) {
    }
    if (!in) line = "cancel";  // the script ran out
    ++used;
    std::fprintf(stderr, "lxwidgets: dialog \"%s\" answered \"%s\"\n", dialog.Title.c_str(), line.c_str());
    confirmed = line.rfind("ok ", 0) == 0;
    if (confirmed) dialog.FileName = line.substr(3);
    return true;
}

// ---------------------------------------------------------------- application

struct TApplication::TSyncCall {
    std::function<void()> Call;
    const void* Owner = nullptr;
    bool Async = false;
    bool Done = false;
    bool Ran = false;
    std::exception_ptr Error;
    std::condition_variable Finished;
};

namespace {
// The GUI thread is the program's main thread: static initialisation runs on it,
// whichever thread first reaches the application object.
const std::thread::id gMainThread = std::this_thread::get_id();
}  // namespace

TApplication::TApplication() : FMainThread(gMainThread) {}

TApplication::~TApplication() { RemoveSynchronize(nullptr); }

TApplication& Application() {
    static TApplication app;
    return app;
}

void TApplication::Run(TForm& mainForm) {
    FMainForm = &mainForm;
    FTerminated = false;
    mainForm.ShowForm();
    WidgetSet().RunLoop();
    FMainForm = nullptr;
    // Nobody services the queue any more: release the waiting threads.
    RemoveSynchronize(nullptr);
}

void TApplication::Terminate() {
    FTerminated = true;
    WidgetSet().QuitLoop();
}

bool TApplication::Synchronize(const std::function<void()>& call, const void* owner) {
    if (IsMainThread()) {
        call();
        return true;
    }
    auto c = std::make_shared<TSyncCall>();
    c->Call = call;
    c->Owner = owner;
    std::unique_lock<std::mutex> lock(FSyncLock);
    FSyncQueue.push_back(c);
    FSyncQueued.notify_all();
    lock.unlock();
    WidgetSet().WakeMainThread();
    lock.lock();
    c->Finished.wait(lock, [&] { return c->Done; });
    if (c->Error) std::rethrow_exception(c->Error);
    return c->Ran;
}

void TApplication::Queue(const std::function<void()>& call, const void* owner) {
    auto c = std::make_shared<TSyncCall>();
    c->Call = call;
    c->Owner = owner;
    c->Async = true;
    {
        std::lock_guard<std::mutex> lock(FSyncLock);
        FSyncQueue.push_back(c);
        FSyncQueued.notify_all();
    }
    WidgetSet().WakeMainThread();
}

bool TApplication::CheckSynchronize(int timeoutMs) {
    std::unique_lock<std::mutex> lock(FSyncLock);
    if (FSyncQueue.empty() && timeoutMs > 0)
        FSyncQueued.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !FSyncQueue.empty(); });
    bool any = false;
    while (!FSyncQueue.empty()) {
        std::shared_ptr<TSyncCall> c = FSyncQueue.front();
        FSyncQueue.pop_front();
        lock.unlock();
        std::exception_ptr error;
        try {
            c->Call();
        } catch (...) {
            error = std::current_exception();
        }
        if (error && c->Async) HandleException(error);
        lock.lock();
        c->Error = error;
        c->Ran = true;
        c->Done = true;
        c->Finished.notify_all();
        any = true;
    }
    return any;
}

void TApplication::RemoveSynchronize(const void* owner) {
    std::lock_guard<std::mutex> lock(FSyncLock);
    for (auto it = FSyncQueue.begin(); it != FSyncQueue.end();) {
        if (!owner || (*it)->Owner == owner) {
            (*it)->Done = true;
            (*it)->Finished.notify_all();
            it = FSyncQueue.erase(it);
        } else {
            ++it;
        }
    }
}

void TApplication::RunHandler(const std::function<void()>& handler) {
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

void TApplication::HandleException(std::exception_ptr e) {
    if (!IsMainThread()) {
        Queue([e] { std::rethrow_exception(e); });
        return;
    }
    std::string message = "Unknown exception";
    try {
        std::rethrow_exception(e);
    } catch (const EAbort&) {
        return;  // the silent abort
    } catch (const std::exception& ex) {
        message = ex.what();
    } catch (...) {
    }
    try {
        WidgetSet().ReportException(message);
    } catch (...) {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
}

TRawImageDescription ScreenDescription() { return WidgetSet().ScreenDescription(); }

uint64_t TWidgetSet::AvailableMemory() { return SystemAvailableMemory(); }

uint64_t AvailableMemory() { return WidgetSet().AvailableMemory(); }

#ifdef _WIN32

uint64_t SystemAvailableMemory() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!::GlobalMemoryStatusEx(&status)) return 0;
    return std::min<uint64_t>(status.ullAvailPhys, status.ullAvailVirtual);
}

#else

namespace {

// The first number of a file (a control group's "max" reads as none).
bool ReadNumber(const std::string& file, uint64_t& value) {
    std::ifstream in(file);
    unsigned long long v = 0;
    if (!(in >> v)) return false;
    value = v;
    return true;
}

// The page cache of a control group, active and inactive file pages both: the
// kernel reclaims either when the group needs room. memory.stat holds "key value"
// lines; version 1 counts the pages for the group with the groups below it, as its
// usage does, in total_active_file and total_inactive_file, and the group's own
// counters stand in where a kernel has no totals. 0 when the file cannot be read.
uint64_t PageCacheOf(const std::string& statFile, bool v1) {
    std::ifstream in(statFile);
    std::string key;
    unsigned long long value = 0;
    uint64_t own = 0, total = 0;
    bool haveTotal = false;
    while (in >> key >> value) {
        if (key == "active_file" || key == "inactive_file") {
            own += value;
        } else if (v1 && (key == "total_active_file" || key == "total_inactive_file")) {
            total += value;
            haveTotal = true;
        }
    }
    return haveTotal ? total : own;
}

// What the kernel keeps of a group's page cache however hard it reclaims, as
// MemAvailable keeps it of the system's: half the cache at most, and at most the
// low watermark the kernel would set for a machine of the group's limit (min_free_kbytes
// = 4 sqrt(memory in KB), 128 KB to 256 MB, and the low mark a quarter above it;
// some 3.6 MB for 512 MB, 25 MB for 24 GB).
uint64_t PageCacheKept(uint64_t cache, uint64_t limit) {
    const double minFreeKb = std::clamp(4.0 * std::sqrt(static_cast<double>(limit / 1024)), 128.0, 262144.0);
    const uint64_t lowMark = static_cast<uint64_t>(minFreeKb * 1.25) * 1024;
    return std::min(cache / 2, lowMark);
}

}  // namespace

bool ControlGroupRoom(const std::string& root, uint64_t& room) {
    std::ifstream groups(root + "/proc/self/cgroup");
    const std::string mounts = root + "/sys/fs/cgroup";
    std::string line;
    bool limited = false;
    while (std::getline(groups, line)) {
        // "0::/path" (version 2) or "N:...memory...:/path" (version 1).
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        std::string hierarchy, limitFile, usageFile;
        if (v2) {
            // The unified hierarchy, or its place beside the version 1 ones.
            hierarchy = std::ifstream(mounts + "/cgroup.controllers") ? mounts : mounts + "/unified";
            limitFile = "/memory.max";
            usageFile = "/memory.current";
        } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
            hierarchy = mounts + "/memory";
            limitFile = "/memory.limit_in_bytes";
            usageFile = "/memory.usage_in_bytes";
        } else {
            continue;
        }
        // The group and every group above it, up to the root of the hierarchy.
        while (true) {
            if (!path.empty() && path.back() == '/') path.pop_back();
            const std::string group = hierarchy + path;
            uint64_t limit = 0, usage = 0;
            // Version 1 gives "no limit" as a number near 2^63.
            if (ReadNumber(group + limitFile, limit) && limit < (uint64_t{1} << 62) &&
                ReadNumber(group + usageFile, usage)) {
                // Usage counts the page cache; what the kernel would reclaim of it
                // for a new allocation is room.
                const uint64_t cache = PageCacheOf(group + "/memory.stat", !v2);
                const uint64_t reclaimable = cache - PageCacheKept(cache, limit);
                const uint64_t used = usage > reclaimable ? usage - reclaimable : 0;
                const uint64_t left = limit > used ? limit - used : 0;
                room = limited ? std::min(room, left) : left;
                limited = true;
            }
            if (path.empty()) break;
            path.erase(path.rfind('/'));
        }
    }
    return limited;
}

uint64_t SystemAvailableMemory() {
    const uint64_t page = static_cast<uint64_t>(std::max(::sysconf(_SC_PAGESIZE), 1L));
    const long physicalPages = ::sysconf(_SC_PHYS_PAGES);
    uint64_t available = 0;
    bool found = false;
    std::ifstream info("/proc/meminfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("MemAvailable:", 0) != 0) continue;
        std::istringstream fields(line.substr(13));
        unsigned long long kb = 0;
        if (fields >> kb) {
            available = static_cast<uint64_t>(kb) * 1024;
            found = true;
        }
        break;
    }
    if (!found) {
        const long freePages = ::sysconf(_SC_AVPHYS_PAGES);
        available = freePages > 0 ? static_cast<uint64_t>(freePages) * page : 0;
    }
    if (physicalPages > 0) available = std::min(available, static_cast<uint64_t>(physicalPages) * page);
    uint64_t room = 0;
    if (ControlGroupRoom("", room)) available = std::min(available, room);
    return available;
}

#endif

}  // namespace lx::widgets
