// The conversion engine's sources live beside this file.
