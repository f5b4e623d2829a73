#pragma once
// The correction engine, in one include: settings and their exchange, the delay line, the
// biquad cascade, the FFT and convolver, kernel design, the engine and its designer thread.

#include "Settings.h"
#include "LatestValue.h"
#include "DelayLine.h"
#include "BiquadCascade.h"
#include "Fft.h"
#include "ConvolutionEngine.h"
#include "KernelDesign.h"
#include "Engine.h"
#include "KernelDesignerThread.h"
