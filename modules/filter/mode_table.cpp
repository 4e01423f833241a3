#include "modes.h"

namespace zq::filter {

// Names as in the "Mode" list; "*" marks the oversampled modes.
const ModeEntry modeTable[MODE_COUNT] = {
    {"*Mgd", &modeRoutine<processMgdOver>},           // 0
    {"NoRes", &modeRoutine<processNoRes>},            // 1
    {"Mg*", &modeRoutine<processMgOver>},             // 2
    {"MgL", &modeRoutine<processMgL>},                // 3
    {"MgL2*", &modeRoutine<processMgL2Over>},         // 4
    {"MgL3*", &modeRoutine<processMgL3Over>},         // 5
    {"LP18*", &modeRoutine<processLP18Over>},         // 6
    {"Hq", &modeRoutine<processHq>},                  // 7
    {"HqM", &modeRoutine<processHqM>},                // 8
    {"LoM", &modeRoutine<processLoM>},                // 9
    {"LP18", &modeRoutine<processLP18>},              // 10
    {"BP18a", &modeRoutine<processBP18a>},            // 11
    {"BP18b", &modeRoutine<processBP18b>},            // 12
    {"LP12", &modeRoutine<processLP12>},              // 13
    {"BP12a", &modeRoutine<processBP12a>},            // 14
    {"BP12b", &modeRoutine<processBP12b>},            // 15
    {"LP6", &modeRoutine<processLP6>},                // 16
    {"BP6a", &modeRoutine<processBP6a>},              // 17
    {"BP6b", &modeRoutine<processBP6b>},              // 18
    {"HP", &modeRoutine<processHP>},                  // 19
    {"--", &modeRoutine<processThrough>},             // 20
    {"MgLd*", &modeRoutine<processMgLdOver>},         // 21
    {"LP18d*", &modeRoutine<processLP18dOver>},       // 22
    {"SvLP", &modeRoutine<processSvLP>},              // 23
    {"SvHP", &modeRoutine<processSvHP>},              // 24
    {"SvBP", &modeRoutine<processSvBP>},              // 25
    {"SvBR", &modeRoutine<processSvBR>},              // 26
    {"LpCS", &modeRoutine<processLpCS>},              // 27
    {"HpCS", &modeRoutine<processHpCS>},              // 28
    {"BpCS", &modeRoutine<processBpCS>},              // 29
    {"RsvLp", &modeRoutine<processRsvLp>},            // 30
    {"RsvHp", &modeRoutine<processRsvHp>},            // 31
    {"RsvBp", &modeRoutine<processRsvBp>},            // 32
    {"RsvBr", &modeRoutine<processRsvBr>},            // 33
    {"Synthi*", &modeRoutine<processSynthiOver>},     // 34
    {"Vcs3**", &modeRoutine<processVcs3Over>},        // 35
};

}  // namespace zq::filter
