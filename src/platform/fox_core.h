// Includes the core (non-GUI) classes of the FOX toolkit in the order their headers need.
#ifndef PLATFORM_FOX_CORE_H
#define PLATFORM_FOX_CORE_H

// FOX's core headers are not self-contained: the C headers and these FOX headers must come first.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fxver.h>
#include <fxdefs.h>
#include <FXHash.h>
#include <FXThread.h>
#include <FXStream.h>
#include <FXIO.h>
#include <FXFile.h>
#include <FXString.h>
#include <FXObject.h>
#include <FXDict.h>
#include <FXPath.h>
#include <FXSystem.h>
#include <FXStat.h>
#include <FXDir.h>
#include <FXStringDict.h>
#include <FXSettings.h>
#include <FXRegistry.h>

#endif
