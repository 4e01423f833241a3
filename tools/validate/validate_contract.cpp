// Checks of the contract around the signal: loading, descriptions, the
// lifecycle and its misuse, instance churn, routine switches and shared
// tables.
#include <elf.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "validate_checks.h"
#include "validate_intercept.h"

namespace zq::validate {
namespace {

// The defined global symbols in the library's dynamic symbol table.
std::vector<std::string> definedExports(const std::filesystem::path& path) {
    // Reads the whole file into memory and walks its section headers by hand, so the names come
    // from the file itself and not from the loader. A file that cannot be opened gives no bytes
    // and fails the size test below.
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    auto fail = [] { return CheckFailure("is not a 64-bit ELF shared library"); };
    if (bytes.size() < sizeof(Elf64_Ehdr)) throw fail();
    Elf64_Ehdr header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        throw fail();
    // Copies out section header i after checking that it lies inside the file. The memcpy avoids
    // reading a struct through a pointer that may not be aligned for it.
    auto section = [&](size_t i) {
        Elf64_Shdr s;
        const size_t at = header.e_shoff + i * header.e_shentsize;
        if (at + sizeof s > bytes.size()) throw fail();
        std::memcpy(&s, bytes.data() + at, sizeof s);
        return s;
    };
    std::vector<std::string> names;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const Elf64_Shdr symbols = section(i);
        if (symbols.sh_type != SHT_DYNSYM) continue;
        // The sh_link field of a dynamic symbol table holds the index of the string table in which
        // its names are stored.
        const Elf64_Shdr strings = section(symbols.sh_link);
        for (size_t at = symbols.sh_offset;
             at + sizeof(Elf64_Sym) <= symbols.sh_offset + symbols.sh_size;
             at += sizeof(Elf64_Sym)) {
            Elf64_Sym sym;
            if (at + sizeof sym > bytes.size()) throw fail();
            std::memcpy(&sym, bytes.data() + at, sizeof sym);
            const int bind = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports, and local ones are not visible to other modules. Weak
            // definitions count as exports just as global ones do.
            if (sym.st_shndx == SHN_UNDEF || (bind != STB_GLOBAL && bind != STB_WEAK)) continue;
            if (strings.sh_offset + sym.st_name >= bytes.size()) throw fail();
            names.emplace_back(bytes.data() + strings.sh_offset + sym.st_name);
        }
    }
    return names;
}

// Lets texts that may be null be compared and printed: two nulls compare equal, and a null differs
// from an empty text.
std::string text(const char* s) { return s != nullptr ? s : "(null)"; }

bool samePin(const host::PinInfo& a, const host::PinInfo& b) {
    return a.name == b.name && a.direction == b.direction && a.datatype == b.datatype &&
           a.defaultText == b.defaultText && a.listText == b.listText && a.flags == b.flags &&
           a.description == b.description;
}

// The balance is signed because frees can outnumber allocations. A single value says little:
// callers take a reading before and after some work and compare the two.
int64_t netAllocations() {
    const CallCounters c = threadCounters();
    return static_cast<int64_t>(c.allocations) - static_cast<int64_t>(c.frees);
}

std::string allocations(int64_t n) {
    return std::to_string(n) + (n == 1 ? " allocation" : " allocations");
}

// make, open, announce the inputs, one block, close.
void shortLife(const ModuleFile& file, TableStore& tables, uint64_t seed) {
    auto probe = startedProbe(file, tables, 48000.0f, 64, file.defaultChoices());
    probe->fillOrdinary(seed, 0, 64);
    probe->process(0, 64);
}

}  // namespace

std::string checkLoad(const CheckContext& context) {
    noteStep("dlopen with RTLD_NOW");
    const ModuleFile file = ModuleFile::load(context.module);

    noteStep("reading the dynamic symbol table");
    auto exports = definedExports(context.module);
    // The order of the symbol table carries no meaning, so the names are sorted to match `wanted`,
    // which is already in alphabetical order. Comparing whole lists makes a missing name and an
    // extra one fail alike.
    std::sort(exports.begin(), exports.end());
    const std::vector<std::string> wanted{"getModuleProperties", "makeModule"};
    if (exports != wanted) {
        std::string list;
        for (const auto& e : exports) list += (list.empty() ? "" : " ") + e;
        throw CheckFailure("exports [" + list +
                           "]; a module exports exactly getModuleProperties and makeModule");
    }

    noteStep("getModuleProperties, twice and with index 1");
    ModuleProperties first{}, second{}, other{};
    const char* const hostText = "host's text";
    // Marker values in the two host words: they must still be there after the call, which shows
    // that the module left them alone.
    first.word3 = second.word3 = 0x1234;
    first.word4 = second.word4 = 0x5678;
    // Index 1 must be refused. The texts point at a string of the host's, and the test below
    // compares the pointers, so even an equal text at another address counts as a write.
    other.name = other.id = other.about = hostText;
    int32_t otherAnswer = 0;
    {
        ModuleCall call;
        file.getProperties(0, &first);
        file.getProperties(0, &second);
        otherAnswer = file.getProperties(1, &other);
    }
    if (text(first.name) != text(second.name) || text(first.id) != text(second.id) ||
        text(first.about) != text(second.about) || first.flags != second.flags)
        throw CheckFailure("getModuleProperties answers differently on a second call");
    if (first.word3 != 0x1234 || first.word4 != 0x5678)
        throw CheckFailure("getModuleProperties writes the two host words of the record");
    if (first.flags != MODULE_FLAGS)
        throw CheckFailure("module flags are " + std::to_string(first.flags) + ", expected " +
                           std::to_string(MODULE_FLAGS));
    if (text(first.id) != text(first.name)) throw CheckFailure("the id differs from the name");
    if (otherAnswer != 0 || other.name != hostText || other.about != hostText)
        throw CheckFailure("getModuleProperties(1) does not refuse, or writes the texts");

    noteStep("pin descriptions of a second instance");
    TableStore tables;
    Probe probe(file, tables, 48000.0f, 64);
    // Counts descriptions until the first refusal, so count is also the first index past the last
    // one. The limit ends the loop for a module that accepts every index.
    int32_t count = 0;
    for (;; ++count) {
        PinProperties p{};
        if (probe.dispatch(MOD_GET_PIN_PROPERTIES, count, 0, &p) == 0) break;
        if (count > host::maxDescriptions) throw CheckFailure("never refuses a pin description");
    }
    // Reads the descriptions again through the new instance and compares them with file.pins field
    // by field, so a text that depends on the instance is caught.
    const auto again = host::readPinDescriptions([&probe](int32_t d, PinProperties* p) {
        return probe.dispatch(MOD_GET_PIN_PROPERTIES, d, 0, p) != 0;
    });
    if (again.size() != file.pins.size())
        throw CheckFailure("a second instance describes another pin count");
    for (size_t i = 0; i < again.size(); ++i)
        if (!samePin(again[i].info, file.pins[i]))
            throw CheckFailure("pin " + std::to_string(i) +
                               " is described differently by a second instance");

    noteStep("descriptions past the last pin");
    // Takes the first index past the end, some further out, a negative one and both ends of the
    // int32_t range. With 12 descriptions the first three are 12, 13 and 1012.
    for (const int32_t index : {count, count + 1, count + 1000, -1, INT32_MIN, INT32_MAX}) {
        PinProperties p;
        // Fills the record with a byte pattern so that memcmp reveals a write made during a
        // refused call, even a write of zeros.
        std::memset(&p, 0xA5, sizeof p);
        PinProperties untouched = p;
        if (probe.dispatch(MOD_GET_PIN_PROPERTIES, index, 0, &p) != 0)
            throw CheckFailure("accepts pin description " + std::to_string(index) +
                               " past the last (" + std::to_string(count - 1) + ")");
        if (std::memcmp(&p, &untouched, sizeof p) != 0)
            throw CheckFailure("writes the record when refusing description " +
                               std::to_string(index));
    }
    return "\"" + file.name + "\", " + std::to_string(file.pins.size()) + " pins from " +
           std::to_string(count) + " descriptions, stable";
}

std::string checkPins(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    // Counts names per direction, so an input and an output may share one without a note.
    std::map<std::pair<int32_t, std::string>, int> seen;
    std::string notes;
    int outputs = 0;
    for (const auto& pin : file.pins) {
        const std::string where = "pin " + std::to_string(pin.index);
        if (pin.name.empty()) throw CheckFailure(where + " has no name");
        if (pin.direction != PIN_DIR_IN && pin.direction != PIN_DIR_OUT)
            throw CheckFailure(where + " has direction " + std::to_string(pin.direction));
        const std::set<int32_t> types{PIN_TYPE_LIST, PIN_TYPE_BYTE, PIN_TYPE_AUDIO, PIN_TYPE_FLOAT,
                                      PIN_TYPE_INT};
        if (types.count(pin.datatype) == 0)
            throw CheckFailure(where + " has unknown datatype " + std::to_string(pin.datatype));
        // Equal names are allowed and only noted in the summary. Testing for exactly 2 writes the
        // note once, even when a third pin has the same name.
        if (++seen[{pin.direction, pin.name}] == 2)
            notes += "; two " + std::string(pin.isInput() ? "inputs" : "outputs") + " named \"" +
                     pin.name + "\", told apart by index";
        if (!pin.isInput() && pin.isAudio()) ++outputs;
        const std::string named = where + " \"" + pin.name + "\"";
        if (pin.isList()) {
            if (pin.listText.empty()) throw CheckFailure(named + " is a list without a list text");
            // Counts the entries from the commas, apart from the parser, and compares the result
            // with the parsed choices below. "a=0,b=1,c=2" has two commas, so pin.choices must
            // hold three.
            size_t entries = 1;
            for (char c : pin.listText) entries += c == ',' ? 1 : 0;
            std::set<int32_t> values;
            for (const auto& c : pin.choices) {
                if (c.name.empty()) throw CheckFailure(named + " has a list choice without a name");
                // insert reports false for a value already in the set. Two choices with one value
                // could not be told apart by that value.
                if (!values.insert(c.value).second)
                    throw CheckFailure(named + " lists the value " + std::to_string(c.value) +
                                       " twice");
            }
            if (pin.choices.size() != entries || pin.listText.find('=') == std::string::npos)
                throw CheckFailure(named + " list text \"" + pin.listText +
                                   "\" does not parse as name=value,...");
            if (pin.isInput()) {
                char* end = nullptr;
                const long v = std::strtol(pin.defaultText.c_str(), &end, 10);
                // The default must be a whole decimal number and one of the listed values. For
                // "1x" strtol stops at 'x', so *end is not '\0' and the text is refused; an empty
                // default is refused too.
                if (pin.defaultText.empty() || *end != '\0' ||
                    values.count(static_cast<int32_t>(v)) == 0)
                    throw CheckFailure(named + " default \"" + pin.defaultText +
                                       "\" is not a value of its list");
            }
        } else if (pin.isAudio() && !pin.defaultText.empty()) {
            char* end = nullptr;
            const float v = std::strtof(pin.defaultText.c_str(), &end);
            // strtof also accepts "inf" and "nan", which isfinite turns away. An audio pin with an
            // empty default does not get here.
            if (*end != '\0' || !std::isfinite(v))
                throw CheckFailure(named + " default \"" + pin.defaultText + "\" is not a number");
        }
        if (pin.isAudio() && !pin.listText.empty()) {
            // An audio pin's list text is a hint of four numbers.
            int numbers = 0;
            const char* s = pin.listText.c_str();
            // Each round reads one number and steps over the comma behind it: in "0,10,0,5" s
            // moves to "10,0,5", then "0,5", then "5", and the count ends at 4. In "1,,2" the
            // second round converts nothing, so end == s and the hint is refused.
            while (*s != '\0') {
                char* end = nullptr;
                const float v = std::strtof(s, &end);
                if (end == s || !std::isfinite(v))
                    throw CheckFailure(named + " hint \"" + pin.listText +
                                       "\" is not a list of numbers");
                ++numbers;
                s = *end == ',' ? end + 1 : end;
                if (*end != ',' && *end != '\0')
                    throw CheckFailure(named + " hint \"" + pin.listText +
                                       "\" is not a list of numbers");
            }
            if (numbers != 4)
                throw CheckFailure(named + " hint \"" + pin.listText +
                                   "\" does not hold four numbers");
        }
    }
    // Only audio outputs were counted, so a module whose outputs are of other types fails here.
    if (outputs == 0) throw CheckFailure("has no audio output");
    return std::to_string(file.pins.size()) + " pins, " + std::to_string(file.lists().size()) +
           " list pins" + notes;
}

std::string checkLifecycle(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    TableStore tables;
    const auto combos = file.choiceCombinations();
    const float rates[] = {44100.0f, 48000.0f, 96000.0f, 22050.0f};
    const int32_t blocks[] = {1024, 64, 256, 1000};
    for (int cycle = 0; cycle < 100; ++cycle) {
        // Goes round the combinations, which must not be empty because of the modulo. With more
        // than 100 of them, the first 100 are used.
        const auto& choices = combos[static_cast<size_t>(cycle) % combos.size()];
        const float rate = rates[cycle % 4];
        // The rate changes each cycle and the block size every fourth, so 16 cycles in a row cover
        // the 16 pairs. Cycle index 5 takes rates[1] = 48000 and blocks[1] = 64.
        const int32_t block = blocks[(cycle / 4) % 4];
        const std::string what = "cycle " + std::to_string(cycle + 1) + " (" +
                                 file.describeChoices(choices) + ", " + show(rate) + " Hz, block " +
                                 std::to_string(block) + ")";
        noteStep(what);
        // A new instance for each cycle, destroyed at the end of the loop body. The table store is
        // shared by the cycles, so later instances meet tables that earlier ones may have filled.
        auto probe = startedProbe(file, tables, rate, block, choices);
        for (int b = 0; b < 3; ++b) {
            probe->fillOrdinary(context.seed, 0, block);
            probe->process(0, block);
            if (auto bad = firstNonFinite(*probe, 0, block); !bad.empty())
                throw CheckFailure(what + ": " + bad);
            probe->nextBlock(block);
        }
        // Asked once per cycle, after the three blocks and while the probe still exists.
        if (auto damage = probe->guardDamage(); !damage.empty())
            throw CheckFailure(what + ": " + damage);
    }
    return "100 cycles over " + std::to_string(combos.size()) + " choice combinations, finite";
}

std::string checkMisuse(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    TableStore tables;
    const int32_t block = 256;
    const auto pins = static_cast<int32_t>(file.pins.size());
    shortLife(file, tables, context.seed);  // one-time allocations happen here

    // Processes blocks of 256 samples whatever the scenario has told the module. It checks the
    // guards but not the values, since the aim is to survive misuse and not to give good output.
    auto run = [&](Probe& p, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            p.fillOrdinary(context.seed, 0, block);
            p.process(0, block);
            p.nextBlock(block);
        }
        if (auto damage = p.guardDamage(); !damage.empty()) throw CheckFailure(damage);
    };
    // Each scenario runs, survives and frees what the module allocated in it.
    auto scenario = [&](const std::string& what, auto body) {
        noteStep(what);
        const int64_t before = netAllocations();
        try {
            body();
        } catch (const CheckFailure& f) {
            throw CheckFailure(what + ": " + f.what());
        }
        // A negative balance, more freed than allocated, fails here as well.
        if (const int64_t leaked = netAllocations() - before; leaked != 0)
            throw CheckFailure(what + ": " + allocations(leaked) +
                               " made by the module never freed");
    };

    scenario("process before open", [&] {
        Probe p(file, tables, 48000.0f, block);
        run(p, 2);
    });
    scenario("events before open", [&] {
        Probe p(file, tables, 48000.0f, block);
        // Every pin gets an event here, outputs included, and the instance is opened only
        // afterwards.
        for (int32_t pin = 0; pin < pins; ++pin) p.event(pin, STATE_STREAMING);
        p.open();
        run(p, 2);
    });
    scenario("process after open, before any event", [&] {
        Probe p(file, tables, 48000.0f, block);
        p.open();
        run(p, 2);
    });
    for (const float rate : {0.0f, -48000.0f, NAN, INFINITY, 1e-30f, 1e30f}) {
        scenario("sample rate " + show(rate), [&] {
            Probe p(file, tables, 48000.0f, block);
            // Replaces the 48000 Hz given to the Probe, and must come before open so that the
            // module opens with the odd rate. The answer to the call is not looked at.
            p.dispatch(MOD_SET_SAMPLE_RATE, 0, 0, nullptr, rate);
            p.open();
            p.startStreaming();
            run(p, 2);
        });
    }
    for (const int32_t size : {0, -1, -256, INT32_MIN, INT32_MAX, 1 << 30}) {
        scenario("block size " + std::to_string(size), [&] {
            Probe p(file, tables, 48000.0f, block);
            // Only the announced size changes: run still passes 256 samples a call. For 0 and the
            // negative sizes that is more than announced, for INT32_MAX and 1 << 30 far less.
            p.dispatch(MOD_SET_BLOCK_SIZE, 0, size);
            p.open();
            p.startStreaming();
            run(p, 3);
            // Moves the pins from streaming to stepped between the two runs, so both states are
            // processed under the odd size.
            for (int32_t pin = 0; pin < pins; ++pin) p.event(pin, STATE_STEP);
            run(p, 3);
        });
    }
    scenario("unknown opcodes, before and after open", [&] {
        Probe p(file, tables, 48000.0f, block);
        const int32_t opcodes[] = {4, 5, 7, 9, 10, 11, 14, 15, 99, 1000, -1, INT32_MIN, INT32_MAX};
        // Before open each unknown opcode must answer 0. After open, further down, the same calls
        // are repeated for survival alone and their answers are ignored.
        for (int32_t op : opcodes)
            if (p.dispatch(op, 3, 7, nullptr, 1.0f) != 0)
                throw CheckFailure("unknown opcode " + std::to_string(op) + " answers nonzero");
        p.dispatch(MOD_SIGNAL, 3);
        p.dispatch(MOD_MESSAGE, 1, 2, nullptr);
        p.dispatch(MOD_GET_PROCESS_DESCRIPTOR);
        p.open();
        for (int32_t op : opcodes) p.dispatch(op, 3, 7, nullptr, 1.0f);
        p.dispatch(MOD_SIGNAL, -4);
        p.startStreaming();
        run(p, 2);
    });
    scenario("unknown event types and pins out of range", [&] {
        Probe p(file, tables, 48000.0f, block);
        p.open();
        p.startStreaming();
        for (const int32_t type : {1, 3, 4, 20, 22, 99, -1, INT32_MIN}) {
            EventRecord e{};
            e.type = type;
            e.value = STATE_STREAMING;
            e.target = 0;
            p.sendEvent(e);
        }
        EventRecord data{};
        data.type = EVENT_DATA;
        p.sendEvent(data);
        // Starts with the values next to the valid range 0 to pins - 1, then goes far outside it.
        // The last, 1 << 40, has 32 zero low bits, so a module that cuts the target to 32 bits
        // would take it for pin 0.
        for (const int64_t pin : {int64_t{-1}, int64_t{pins}, int64_t{pins} + 1000,
                                  int64_t{INT32_MAX}, int64_t{INT32_MIN}, int64_t{1} << 40})
            for (const int32_t state : {STATE_CONSTANT, STATE_STEP, STATE_STREAMING}) {
                EventRecord e{};
                e.type = EVENT_PIN_STATE;
                e.value = state;
                e.target = static_cast<intptr_t>(pin);
                p.sendEvent(e);
            }
        run(p, 2);
    });
    // Opens again without a close in between, after a block has been processed, and then announces
    // streaming a second time.
    scenario("a second open", [&] {
        Probe p(file, tables, 48000.0f, block);
        p.open();
        p.startStreaming();
        run(p, 1);
        p.open();
        p.startStreaming();
        run(p, 2);
    });
    // The body is only a declaration: the Probe is made and destroyed at once, without an open.
    scenario("close without open", [&] { Probe p(file, tables, 48000.0f, block); });

    return "every misuse survived, allocations balanced";
}

std::string checkChurn(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    TableStore tables;
    noteStep("first 10 create/destroy cycles");
    // One-time allocations happen in these cycles, so the baseline taken next holds only what
    // stays for good. Without them the first instance's setup would count as a leak.
    for (int i = 0; i < 10; ++i) shortLife(file, tables, context.seed);
    const int64_t settled = netAllocations();
    noteStep("1000 create/destroy cycles");
    for (int i = 0; i < 1000; ++i) shortLife(file, tables, context.seed);
    const int64_t afterCycles = netAllocations() - settled;
    // Any nonzero balance fails, and the message also gives the share per instance: 2000 left
    // behind by 1000 cycles is 2.000000 each.
    if (afterCycles != 0)
        throw CheckFailure(
            allocations(afterCycles) + " left behind by 1000 create/destroy cycles (" +
            std::to_string(static_cast<double>(afterCycles) / 1000.0) + " per instance)");
    noteStep("64 live instances");
    {
        // The inner block destroys the instances before the balance is read again; a reading
        // inside it would count what they still hold.
        std::vector<std::unique_ptr<Probe>> live;
        for (int i = 0; i < 64; ++i) {
            live.push_back(startedProbe(file, tables, 48000.0f, 64, file.defaultChoices()));
            // The inputs of all 64 instances are filled, each with its own seed, before the first
            // one is processed. State wrongly shared between instances thus has a chance to show.
            live.back()->fillOrdinary(context.seed + static_cast<uint64_t>(i), 0, 64);
        }
        for (auto& p : live) {
            p->process(0, 64);
            if (auto bad = firstNonFinite(*p, 0, 64); !bad.empty())
                throw CheckFailure("live instance: " + bad);
        }
    }
    // Compares with the same baseline as before, which still holds because the cycles above left a
    // balance of zero.
    const int64_t afterLive = netAllocations() - settled;
    if (afterLive != 0)
        throw CheckFailure(allocations(afterLive) + " left behind by 64 live instances");
    return "1000 cycles and 64 live instances, allocations balanced";
}

std::string checkRoutines(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    TableStore tables;
    const int32_t block = 128;
    const auto combos = coveredChoices(file, context, 12);
    // Seeded from the context, so the same seed gives the same choice of pins and states when a
    // failure has to be repeated.
    std::mt19937_64 random(context.seed);
    std::set<ProcessRoutine> routines;
    auto probe = startedProbe(file, tables, 48000.0f, block, combos.front());
    const auto inputs = file.inputs();
    const auto lists = file.lists();
    int64_t changes = 0;
    // Goes through the covered combinations three times in the same order. The random pin states
    // differ between the passes, so one combination can be met under different conditions.
    for (size_t i = 0; i < combos.size() * 3; ++i) {
        const auto& choices = combos[i % combos.size()];
        noteStep("switching to " + file.describeChoices(choices));
        // choices[l] belongs to the list pin lists[l]; the two run side by side, so the order
        // given by file.lists() must match that of the combinations.
        for (size_t l = 0; l < lists.size(); ++l) probe->event(lists[l], STATE_STEP, choices[l]);
        // About one input in three gets an event, streaming or stepped with equal chance; the
        // others keep the state they had.
        for (int32_t pin : inputs)
            if (random() % 3 == 0)
                probe->event(pin, random() % 2 == 0 ? STATE_STREAMING : STATE_STEP);
        for (int b = 0; b < 2; ++b) {
            probe->fillOrdinary(context.seed, 0, block);
            // Splits the block into two calls of 64 samples, so a routine also has to start at an
            // offset other than 0.
            probe->process(0, block / 2);
            probe->process(block / 2, block / 2);
            probe->nextBlock(block);
            // A set keeps each routine address once, so its size in the summary is the number of
            // different routines seen after a block.
            routines.insert(probe->record()->process);
        }
        if (!probe->routineFault.empty())
            throw CheckFailure(probe->routineFault + " at " + file.describeChoices(choices));
        // Assigned, not added up: the same probe lives through the whole loop, and the last value
        // read is the one reported.
        changes = probe->processChanges;
    }
    return std::to_string(changes) + " switches announced, " + std::to_string(routines.size()) +
           " routines, all inside the module";
}

std::string checkSharedTables(const CheckContext& context) {
    const ModuleFile file = ModuleFile::load(context.module);
    // Installed before the guarded store and the first instance exist, so it is already in place
    // when tables are filled and used.
    TableStore::installFaultHandler();
    TableStore guarded(true);
    const int32_t block = 256;
    const auto combos = coveredChoices(file, context, 12);

    noteStep("first instance: filling open, then every covered choice");
    auto first = startedProbe(file, guarded, 48000.0f, block, file.defaultChoices());
    // Takes an instance through the covered choices with two blocks for each, so that the
    // processing behind each choice has used the tables before they are compared.
    auto exercise = [&](Probe& p) {
        for (const auto& choices : combos) {
            const auto lists = file.lists();
            for (size_t l = 0; l < lists.size(); ++l) p.event(lists[l], STATE_STEP, choices[l]);
            for (int b = 0; b < 2; ++b) {
                p.fillOrdinary(context.seed, 0, block);
                p.process(0, block);
                p.nextBlock(block);
            }
        }
    };
    exercise(*first);
    const size_t count = guarded.tables().size();
    // A module without shared tables passes here, as there is nothing to compare.
    if (count == 0) return "uses no shared tables";

    noteStep("second instance: reuses the tables");
    // The first instance is still alive, so the second meets the tables while they are in use.
    auto second = startedProbe(file, guarded, 48000.0f, block, file.defaultChoices());
    exercise(*second);
    for (const auto& t : guarded.tables()) {
        // One fill and at least one reuse are required. A second fill means an instance did not
        // take what was there, and no reuse means the second instance did not ask for the table.
        if (t.fills != 1)
            throw CheckFailure("table \"" + t.name + "\" was filled " + std::to_string(t.fills) +
                               " times");
        if (t.reuses == 0)
            throw CheckFailure("a second instance did not ask for table \"" + t.name + "\"");
    }

    noteStep("a fresh host fills the same tables");
    TableStore fresh;
    // Only opened, with the default choices, and not exercised, so its tables hold what the
    // filling open wrote. A table in `guarded` must therefore be one that such an open asks for,
    // or it finds no match below.
    auto third = startedProbe(file, fresh, 48000.0f, block, file.defaultChoices());
    for (const auto& t : guarded.tables()) {
        const TableStore::Table* match = nullptr;
        for (const auto& f : fresh.tables())
            if (f.name == t.name && f.count == t.count) match = &f;
        if (match == nullptr)
            throw CheckFailure("a fresh instance does not ask for table \"" + t.name + "\"");
        // Compares bytes and not float values, so even 0.0 against -0.0 counts as a difference,
        // while a NaN with the same bits does not.
        if (std::memcmp(match->data, t.data, static_cast<size_t>(t.count) * sizeof(float)) != 0)
            throw CheckFailure("table \"" + t.name +
                               "\" holds other contents after use than a fresh fill");
    }
    return std::to_string(count) +
           " tables read-only after their filling open, reused and identical";
}

}  // namespace zq::validate
