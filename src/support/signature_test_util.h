// Signatures made outside the program, by `openssl dgst -sha256 -sign` with
// the test-only keys of tests/keys (the second key was thrown away), for the
// unit tests of both platforms. Never linked into the launcher.
#ifndef SUPPORT_SIGNATURE_TEST_UTIL_H_
#define SUPPORT_SIGNATURE_TEST_UTIL_H_

namespace support::testkeys {

// tests/keys/test-only-manifest-key.pub
inline constexpr const char* kPublic =
    "BFqIq5QF91Go8L2v2VErsdTisfxgL61e6eb22ToGh7Pw0JlmTt2QAnd7of8qqvo44ceI3I4IbueMNHfKxXKUrLw=";
// Another key.
inline constexpr const char* kOtherPublic =
    "BCYPsZgGxOSfiPJAuJEyhCnPOVtPOcI6u8fGhSYLRbZ4MYDI56IvQit8tz/MIdU4VesU/WRe7FNPbsGV7NA9ZPo=";

// A manifest and its signature by each key.
inline constexpr const char* kManifest =
    "1ff26776b62451c9\tVorn.bin\t3000000\ne4c191d091bd8853\tData/Maps/a b.dat\t6\n";
inline constexpr const char* kManifestSig =
    "MEYCIQCRUfwBNwOI/Mo2ITrsJOySKeu0U7UQlwCnVGNO00ChfwIhAP6uQdx8yxpy2n3IelcdHSVlNabP6qyIWx6pefgseXTb";
inline constexpr const char* kManifestSigOther =
    "MEUCIGmNBb7tpA7iV9w29gK2GaFOmv5inJI5uhjZuHpukblrAiEAxP08EGoaap8qmpPQh5Cl+jUB7LLVv/HWBVsVgG4tAU4=";
// kManifestSig with s replaced by n - s: also valid, ECDSA takes either.
inline constexpr const char* kManifestSigLowS =
    "MEUCIQCRUfwBNwOI/Mo2ITrsJOySKeu0U7UQlwCnVGNO00ChfwIgAVG+IoM05Y4lgjeFqOLi2lexU928axYp1RBQys/psHY=";
// kManifestSig with r replaced by the group order n: out of range.
inline constexpr const char* kManifestSigROrder =
    "MEYCIQD/////AAAAAP//////////vOb6racXnoTzucrC/GMlUQIhAP6uQdx8yxpy2n3IelcdHSVlNabP6qyIWx6pefgseXTb";
// The empty text, signed by kPublic.
inline constexpr const char* kEmptySig =
    "MEQCIAtxsHUAJuLnfHUOtZEorYGY+wwFuXsIyCDCOt8oI1PeAiAT5TGlLrzoRjNiLgUOqZxJdFWAKXGMxj//dvqZbbfa5w==";

// A second manifest and its signature by kPublic.
inline constexpr const char* kCachedManifest = "0000000000000000\tcached.dat\t1\n";
inline constexpr const char* kCachedSig =
    "MEQCICdFQbnXvU+Z7fpynqXLPH8G/3U0AV7qHu7Qt3FP05KsAiAMTDFqFX3vxXTPvk4gW7Cp009ovoSN05ikirkrIERWgg==";

}  // namespace support::testkeys

#endif  // SUPPORT_SIGNATURE_TEST_UTIL_H_
