// The one source of a precompiled-header donor (cmake/KxTargets.cmake, kx_pch_donor): the
// library exists only to precompile its headers with the options its users are built with.
