// Start-up of the whole image library: every codec registers with the IO engine and the
// processing hooks (quantizer, resampling) are installed into the core.
#pragma once

// Idempotent and thread-safe; call once before the first load or save.
void IEInitialize();
