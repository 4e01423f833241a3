/*
 * Opens a module's shared library, checks that it speaks the expected interface and reads what it
 * says about itself and its pins. Library::load resolves two exported functions, fetches the
 * module properties, then makes a short-lived instance just to ask for pin descriptions. Every
 * failure is thrown as a LoadError that carries the file and a stage word. Library::make is the
 * single way to an instance, for the probe in load as for later callers, so both get the same
 * record checks.
 */
#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "host.h"
#include "shared_library.h"

namespace zq::host {
namespace {

// Constructing a std::string from null is undefined, so a string the module left unset becomes an
// empty one.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

// The base class is initialised first, so file.string() is read before file is moved into file_.
LoadError::LoadError(std::filesystem::path file, std::string stage, const std::string& reason)
    : std::runtime_error(file.string() + ": " + reason),
      file_(std::move(file)),
      stage_(std::move(stage)) {}

// Text that does not start with a number gives 0. A list default is taken as it stands, while any
// other pin's text counts tenths: "5" gives 5 for a list and 0.5 otherwise.
float PinInfo::defaultValue() const {
    const char* s = defaultText.c_str();
    char* end = nullptr;
    const float v = std::strtof(s, &end);
    if (end == s) return 0.0f;
    return isList() ? v : v / 10.0f;
}

// Splits at commas. An entry without '=' takes its place in the list as value, so "a,b=7,c" gives
// a=0, b=7, c=2. Empty text gives no choices, but a trailing comma adds one with an empty name.
std::vector<ListChoice> parseListText(const std::string& textIn) {
    std::vector<ListChoice> choices;
    size_t pos = 0;
    int32_t position = 0;
    while (pos <= textIn.size() && !textIn.empty()) {
        size_t comma = textIn.find(',', pos);
        if (comma == std::string::npos) comma = textIn.size();
        const std::string entry = textIn.substr(pos, comma - pos);
        // The value follows the last '=' so that names may hold one ("--=20").
        const size_t eq = entry.rfind('=');
        if (eq == std::string::npos) {
            choices.push_back({entry, position});
        } else {
            int32_t value = 0;
            const char* first = entry.data() + eq + 1;
            const char* last = entry.data() + entry.size();
            const auto [ptr, ec] = std::from_chars(first, last, value);
            // The whole rest of the entry must be a number that fits int32_t. "x=9z" or "x=" is
            // dropped, yet still uses up a position for the entries after it.
            if (ec == std::errc() && ptr == last) choices.push_back({entry.substr(0, eq), value});
        }
        ++position;
        pos = comma + 1;
    }
    return choices;
}

// Asks for descriptions from 0 upwards until one is refused or maxDescriptions is reached. The
// strings are copied, while valuePointer stays the pointer the module gave.
std::vector<DescribedPin> readPinDescriptions(
    const std::function<bool(int32_t, PinProperties*)>& describe) {
    std::vector<DescribedPin> pins;
    for (int32_t d = 0; d < maxDescriptions; ++d) {
        PinProperties p{};
        if (!describe(d, &p)) break;
        // PIN_FLAG_KEEP overrides PIN_FLAG_SKIP.
        const bool skip = (p.flags & PIN_FLAG_SKIP) != 0 && (p.flags & PIN_FLAG_KEEP) == 0;
        if (skip) continue;
        DescribedPin pin;
        // Skipped descriptions leave no gap in index, but description keeps the module's own
        // number: if description 1 is skipped, description 2 becomes index 1.
        pin.info.index = static_cast<int32_t>(pins.size());
        pin.info.description = d;
        pin.info.name = text(p.name);
        pin.info.direction = p.direction;
        pin.info.datatype = p.datatype;
        pin.info.defaultText = text(p.defaultText);
        pin.info.listText = text(p.listText);
        pin.info.flags = p.flags;
        if (pin.info.isList()) pin.info.choices = parseListText(pin.info.listText);
        pin.valuePointer = p.valuePointer;
        pins.push_back(std::move(pin));
    }
    return pins;
}

std::shared_ptr<Library> Library::load(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec))
        throw LoadError(file, "load", "no such file; check the path to the .sem module");
    if (std::filesystem::is_directory(file, ec))
        throw LoadError(file, "load", "is a directory, not a .sem module");

    // From here on a throw drops the last reference to lib, and its destructor closes the handle
    // if one was opened.
    std::shared_ptr<Library> lib(new Library());
    lib->path_ = file;
    // A path without a directory part would make the system search its
    // library path.
    const std::filesystem::path openPath = file.has_parent_path() ? file : "." / file;
    std::string error;
    lib->handle_ = openSharedLibrary(openPath, error);
    if (lib->handle_ == nullptr)
        throw LoadError(file, "load", "cannot be loaded as a shared library: " + error);

    lib->getProperties_ = reinterpret_cast<GetModulePropertiesFn>(
        sharedLibrarySymbol(lib->handle_, "getModuleProperties"));
    if (lib->getProperties_ == nullptr)
        throw LoadError(file, "symbol",
                        "does not export getModuleProperties; not a module library");
    lib->makeModule_ =
        reinterpret_cast<MakeModuleFn>(sharedLibrarySymbol(lib->handle_, "makeModule"));
    if (lib->makeModule_ == nullptr)
        throw LoadError(file, "symbol", "does not export makeModule; not a module library");

    ModuleProperties props{};
    if (lib->getProperties_(0, &props) != 1)
        throw LoadError(file, "properties", "getModuleProperties refused module index 0");
    if (props.name == nullptr)
        throw LoadError(file, "properties", "getModuleProperties gave no module name");
    lib->name_ = text(props.name);
    lib->id_ = text(props.id);
    lib->about_ = text(props.about);
    lib->flags_ = props.flags;

    // Descriptions come from an instance; a probe without a host callback
    // makes no host calls.
    ModuleRecord* probe = lib->make(nullptr, nullptr);
    const auto described = readPinDescriptions([probe](int32_t d, PinProperties* p) {
        return probe->dispatcher(probe, MOD_GET_PIN_PROPERTIES, d, 0, p, 0.0f) != 0;
    });
    // Only pin.info is kept below, because the value pointers were obtained from the instance
    // closed here.
    probe->dispatcher(probe, MOD_CLOSE, 0, 0, nullptr, 0.0f);
    for (const auto& pin : described) lib->pins_.push_back(pin.info);
    if (lib->pins_.empty()) throw LoadError(file, "pins", "describes no pins");
    return lib;
}

Library::~Library() {
    if (handle_ != nullptr) closeSharedLibrary(handle_);
}

// The caller has to end the returned record with MOD_CLOSE, as load does with its probe, and must
// keep this Library alive until then, since the dispatcher is code inside it.
ModuleRecord* Library::make(HostCallback callback, void* hostHandle) const {
    ModuleRecord* record = makeModule_(0, 1, callback, hostHandle);
    if (record == nullptr) throw LoadError(path_, "create", "makeModule returned no instance");
    if (record->magic != MODULE_MAGIC)
        throw LoadError(path_, "record", "module record has a wrong magic number");
    if (record->version != MODULE_VERSION)
        throw LoadError(path_, "record",
                        "module record has version " + std::to_string(record->version) +
                            ", expected " + std::to_string(MODULE_VERSION));
    if (record->dispatcher == nullptr || record->eventEntry == nullptr)
        throw LoadError(path_, "record", "module record lacks its dispatcher or event entry");
    return record;
}

}  // namespace zq::host
