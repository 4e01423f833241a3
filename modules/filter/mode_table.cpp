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
    {"LP18", nullptr},                                // 10
    {"BP18a", nullptr},                               // 11
    {"BP18b", nullptr},                               // 12
    {"LP12", nullptr},                                // 13
    {"BP12a", nullptr},                               // 14
    {"BP12b", nullptr},                               // 15
    {"LP6", nullptr},                                 // 16
    {"BP6a", nullptr},                                // 17
    {"BP6b", nullptr},                                // 18
    {"HP", nullptr},                                  // 19
    {"--", nullptr},                                  // 20
    {"MgLd*", nullptr},                               // 21
    {"LP18d*", nullptr},                              // 22
    {"SvLP", nullptr},                                // 23
    {"SvHP", nullptr},                                // 24
    {"SvBP", nullptr},                                // 25
    {"SvBR", nullptr},                                // 26
    {"LpCS", nullptr},                                // 27
    {"HpCS", nullptr},                                // 28
    {"BpCS", nullptr},                                // 29
    {"RsvLp", nullptr},                               // 30
    {"RsvHp", nullptr},                               // 31
    {"RsvBp", nullptr},                               // 32
    {"RsvBr", nullptr},                               // 33
    {"Synthi*", nullptr},                             // 34
    {"Vcs3**", nullptr},                              // 35
};

}  // namespace zq::filter
