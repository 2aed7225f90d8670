# System libraries from Debian 12, found through pkg-config.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED)

pkg_check_modules(QEL_CODECS REQUIRED IMPORTED_TARGET flac vorbis vorbisenc vorbisfile ogg)
pkg_check_modules(QEL_FFTW REQUIRED IMPORTED_TARGET fftw3 fftw3f)
pkg_check_modules(QEL_SOXR REQUIRED IMPORTED_TARGET soxr)
pkg_check_modules(QEL_SQLITE REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(QEL_OPUSFILE REQUIRED IMPORTED_TARGET opusfile)

# Everything product code may use besides JUCE.
add_library(qel_deps INTERFACE)
target_link_libraries(qel_deps INTERFACE
    # FFTW's thread-safe planner lives in its threads libraries, linked ahead of FFTW itself.
    fftw3_threads fftw3f_threads
    Boost::boost PkgConfig::QEL_FFTW PkgConfig::QEL_SOXR PkgConfig::QEL_SQLITE
    PkgConfig::QEL_OPUSFILE Threads::Threads)

# Warnings for the project's own code. JUCE's headers come in as system headers.
add_library(qel_warnings INTERFACE)
target_compile_options(qel_warnings INTERFACE
    -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
