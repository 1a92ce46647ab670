// The Windows build takes the COM runtime from ole32 and oleaut32; this folder adds the seam.
