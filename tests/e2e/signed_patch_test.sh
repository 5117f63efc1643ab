#!/usr/bin/env bash
# A publisher signs the bound patch: the example update is packed and bound
# with the tree's qz2.exe, signed with osslsigncode and a test certificate
# made here, and the signature verifies. The signed patch then runs under
# Wine to its end, played by the robot: its payload is still found, and the
# example game gets the update's files. Binding the signed patch anew drops
# its certificate table, says so, and gives the unsigned patch back byte for
# byte.
# Usage: signed_patch_test.sh BUILD_TREE SOURCE_DIR WORK_DIR
. "$(dirname "$0")/patch_play.sh"
qz2() { run "$tree/qz2.exe" "$@"; }

# The publisher's test certificate and key.
openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 \
  -subj "/CN=Example Soft test publisher" >openssl.log 2>&1 || { cat openssl.log; exit 1; }

# The example update, its texts in Shift-JIS, packed and bound.
shift_jis_copy "$src"/examples/update payload
qz2 pack -o "$(win "$work/patch.qz2")" "$(win "$work/payload")" >pack.log 2>&1 || { cat pack.log; exit 1; }
qz2 bind --stub "$(win "$tree/UPDATE.exe")" --payload "$(win "$work/patch.qz2")" -o "$(win "$work/PATCH.exe")" \
  >bind.log 2>&1 || { cat bind.log; exit 1; }

# Signed and verified; the unsigned patch has no signature to verify.
osslsigncode sign -certs cert.pem -key key.pem -n "SampleQuest 1.02" -in PATCH.exe -out SIGNED.exe >sign.log 2>&1 ||
  fail "osslsigncode sign: $(cat sign.log)"
osslsigncode verify -CAfile cert.pem -in SIGNED.exe >verify.log 2>&1 || fail "the signature does not verify: $(cat verify.log)"
grep -q "Signature verification: ok" verify.log || fail "osslsigncode verify did not say ok: $(cat verify.log)"
osslsigncode verify -CAfile cert.pem -in PATCH.exe >unsigned.log 2>&1 && fail "the unsigned patch verified"
qz2 verify "$(win "$work/SIGNED.exe")" >qz2verify.log 2>&1 || fail "qz2 verify SIGNED.exe: $(cat qz2verify.log)"

# The example game, installed below the work folder, and its disc in R:.
shift_jis_copy "$src"/examples/game game
touch -d '2026-06-01 12:00:00 UTC' game/*.txt game/data/* game/save/*
run "$tree/walkthrough.exe" >/dev/null 2>&1    # the prefix and its drives exist from here on
rm -rf "$tree/cdrom" && mkdir -p "$tree/cdrom" && cp -r "$src"/examples/disc/. "$tree/cdrom/"
play_patch "$work/game" "$work/SIGNED.exe" "the signed patch"
rm -rf "$tree/cdrom" && mkdir -p "$tree/cdrom"
for f in readme.txt data/bgm.dat; do
  cmp -s "payload/$(basename "$f")" "game/$f" || fail "$f is not the update's copy"
done
cmp -s "$src/examples/disc/voice/voice01.dat" game/voice/voice01.dat || fail "voice/voice01.dat was not copied from the disc"

# Bound anew from the signed patch: the certificate table goes, and bind says so.
qz2 bind --stub "$(win "$work/SIGNED.exe")" --payload "$(win "$work/patch.qz2")" -o "$(win "$work/REBOUND.exe")" \
  >rebind.log 2>&1 || fail "bind on the signed patch failed: $(cat rebind.log)"
grep -q "SIGNED.exe is signed; binding breaks a signature, so .*REBOUND.exe has no certificate table" rebind.log ||
  fail "bind did not say that it dropped the certificate table: $(cat rebind.log)"
osslsigncode verify -CAfile cert.pem -in REBOUND.exe >rebound.log 2>&1 && fail "the rebound patch still verified"
cmp -s PATCH.exe REBOUND.exe || fail "the rebound patch differs from the unsigned one"

finish "signed patch: signed, verified, ran to its end; bound anew without its certificate table"
