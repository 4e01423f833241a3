#include "modes.h"

namespace zq::filter {

// Names as in the "Mode" list; "*" marks the oversampled modes.
const ModeEntry modeTable[MODE_COUNT] = {
    {"*Mgd", nullptr},                                // 0
    {"NoRes", &modeRoutine<processNoRes>},            // 1
    {"Mg*", nullptr},                                 // 2
    {"MgL", &modeRoutine<processMgL>},                // 3
    {"MgL2*", nullptr},                               // 4
    {"MgL3*", nullptr},                               // 5
    {"LP18*", nullptr},                               // 6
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
    {"MgLd*", nullptr},                               // 21
    {"LP18d*", nullptr},                              // 22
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
    {"Synthi*", nullptr},                             // 34
    {"Vcs3**", nullptr},                              // 35
};

}  // namespace zq::filter
