// Fuzz target: the reader of ECC collection files (ECCs.from_postcard).
// A collection that loads is then used as a caller would: displayed,
// checked, turned into identities and written as Quartz JSON.
#include "postcard_target.h"
#include "search/quartz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return borvane::fuzz::fuzz_postcard_record<borvane::ECCs>(data, size, [](const borvane::ECCs& eccs) {
        (void)eccs.display();
        (void)eccs.check();
        (void)eccs.to_identity_circuits();
        (void)borvane::as_quartz(eccs);
    });
}
