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

// Lists as a launcher with a key takes them: a serial number, the kind of
// list, and a SHA-256 for every file; each signed by kPublic, except
// kSignedClientSigOther (kSignedClient signed by a third key, thrown away).
inline constexpr const char* kSignedClient =
    "serial\t7\nlist\tclient\n1ff26776b62451c9\tVorn.bin\t3000000\tsha256:"
    "6a7ebef3859b34bf6d3e8724fffd0420015abbe912b075d0b6df2ef19b49a8cf\ne4c191d091bd8853\tData/Maps/a "
    "b.dat\t6\tsha256:d01db28b21995f525fb308aa316adfd2ad0ee8ecf57b0945bdb18ef3aa32e61b\n";
inline constexpr const char* kSignedClientSig =
    "MEUCIQDt7r+qZ6rHqVEoaSpkkZcae43MOCXFB+3y1y88SqFDXQIgOFBTDYJxjLO1L8OB6i+/RkXY7Vt4N5+s4smxPVqMjFc=";
inline constexpr const char* kSignedClientOlder =
    "serial\t6\nlist\tclient\n1ff26776b62451c9\tVorn.bin\t3000000\tsha256:"
    "6a7ebef3859b34bf6d3e8724fffd0420015abbe912b075d0b6df2ef19b49a8cf\n";
inline constexpr const char* kSignedClientOlderSig =
    "MEUCIACqh93XJ6mpAD+bFupseKxAfa6YnodMMeE6c9kCczPyAiEAj63qngn6z+Q4q/cDMbWuAOoaB1ONjCk7FVIHsJBMTio=";
inline constexpr const char* kSignedClientSameSerial =
    "serial\t7\nlist\tclient\ne4c191d091bd8853\tData/Maps/a "
    "b.dat\t6\tsha256:d01db28b21995f525fb308aa316adfd2ad0ee8ecf57b0945bdb18ef3aa32e61b\n";
inline constexpr const char* kSignedClientSameSerialSig =
    "MEUCIAItz6toe7Aelfx6bCxbAgqFqFQt4Vp/6J2f53nQcch5AiEA6PEEjCeGX7QvBYul3gytL9nrPOpy5ijsuhAj81eMFco=";
inline constexpr const char* kSignedLauncher =
    "serial\t9\nlist\tlauncher\n1ff26776b62451c9\trevevuveduvo.exe\t3000000\tsha256:"
    "6a7ebef3859b34bf6d3e8724fffd0420015abbe912b075d0b6df2ef19b49a8cf\n";
inline constexpr const char* kSignedLauncherSig =
    "MEUCIAv1lQ48rTUNF5KYQbD3KDF6YddqFcvbG0iWo2lIMCiKAiEAi7s+0B6Fu5V10SeDTKK33WCdONbVl8YxteBVEZGkkZc=";
inline constexpr const char* kSignedCached =
    "serial\t3\nlist\tclient\n0000000000000000\tcached.dat\t1\tsha256:"
    "6b3908b66a962bf7fb8137adad20395ca58a246aa01110e45d968c88dc16fc8c\n";
inline constexpr const char* kSignedCachedSig =
    "MEUCIFvgLq+y8YX6z9pKz8FSzUFVKs35qkzlX2JiVXdKuwRqAiEA2C9GvapdeiWr1Xt6oFJM58Ff7/UtJFydFZ8gpRYBcS0=";
inline constexpr const char* kSignedClientSigOther =
    "MEYCIQD/a89OQ8RPiqfmdaekyhWtCwm3wkLOrlMsj3e8WB6ylQIhAPtiHMsD1NxzBkAUFzCFc6+aWY1C1CWIB8FOAckNJeWE";

}  // namespace support::testkeys

#endif  // SUPPORT_SIGNATURE_TEST_UTIL_H_
