// Installs the processing library's services into the image core (the quantizer behind
// ie24RGB -> ie8p conversions and the filtered resampling of the DPI adjustment).
#pragma once

void IEInstallProcHooks();
