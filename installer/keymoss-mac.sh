#!/bin/sh
# keymoss: the command line over fido2-korvex, the companion tool inside the keymoss application.

PROG=keymoss
VERSION=0.2.1

usage() {
    cat <<'EOF'
Usage: keymoss -help
       keymoss --version
       keymoss -list
       keymoss -info -device N
       keymoss -storage -device N
       keymoss -passkeys -device N
       keymoss -fingerprints -device N
       keymoss -changePIN -device N
       keymoss -reset -device N
       keymoss -alwaysUV on|off -device N
       keymoss -minPINLength L [-rp RPID,...] -device N
       keymoss -forcePINChange -device N

  -help          show this text (also -h and --help)
  --version      show the version
  -list          list the attached security keys with their numbers
  -info          show a key's information
  -storage       show how many passkeys a key holds and how many more fit
  -passkeys      list the passkeys on a key, by relying party
  -fingerprints  list the fingerprints enrolled on a key
  -changePIN     change or set a key's PIN (the tool asks for the PINs)
  -reset         erase every passkey and fingerprint on a key, and its PIN
                 (asks to type "reset"; a key accepts it only in its first
                 seconds after being plugged in)
  -alwaysUV      turn on or off the key's demand for a PIN or fingerprint
                 on every use
  -minPINLength  raise the key's minimum PIN length to L characters
  -rp            with -minPINLength: the sites (relying party IDs, separated
                 by commas) that may read that minimum
  -forcePINChange  make the key ask for a new PIN before it takes the PIN again
  -device N      the key's number, as -list shows it

-info, -storage, -passkeys, -fingerprints, -alwaysUV, -minPINLength and
-forcePINChange ask for the key's PIN without showing it; press Enter alone
for a key without a PIN.
EOF
}

fail() {
    printf '%s: %s\n' "$PROG" "$1" >&2
    exit "${2:-1}"
}

usage_error() {
    printf '%s: %s\n' "$PROG" "$1" >&2
    printf "Try '%s -help'.\n" "$PROG" >&2
    exit 2
}

# The directory that really holds this script: the "keymoss" command is a link to it.
script_dir() {
    self=$0
    while [ -L "$self" ]; do
        link=$(readlink "$self") || return 1
        case $link in
            /*) self=$link ;;
            *) self=$(dirname "$self")/$link ;;
        esac
    done
    cd "$(dirname "$self")" && pwd -P
}

# The tool beside the script or elsewhere in the same application package.
find_tool() {
    for candidate in "$HERE/fido2-korvex" "$HERE/../MacOS/fido2-korvex" \
        "$HERE/../Frameworks/fido2-korvex" "$HERE/../Resources/fido2-korvex"; do
        if [ -f "$candidate" ] && [ -x "$candidate" ]; then
            printf '%s\n' "$candidate"
            return 0
        fi
    done
    return 1
}

# One line per attached key: number, tab, device string, tab, description.
list_keys() {
    listing=$("$TOOL" -L) || fail "listing the keys failed (fido2-korvex -L exited with status $?)" "$?"
    printf '%s\n' "$listing" | awk '
        index($0, ":") && NF {
            if (index($0, "pcsc://slot0:")) {
                device = "pcsc://slot0"
                description = device
            } else {
                device = $1
                sub(/:$/, "", device)
                description = device
                if (match($0, /\([^)]+\)/))
                    description = substr($0, RSTART + 1, RLENGTH - 2)
            }
            printf "%d\t%s\t%s\n", ++count, device, description
        }'
}

# Asks for the PIN with echo off when the input is a terminal; empty means none.
read_pin() {
    printf 'PIN (Enter for none): ' >&2
    if [ -t 0 ]; then
        saved_tty=$(stty -g)
        trap 'stty "$saved_tty"; exit 130' INT TERM HUP
        stty -echo
    fi
    IFS= read -r PIN
    got_line=$?
    if [ -t 0 ]; then
        stty "$saved_tty"
        trap - INT TERM HUP
    fi
    printf '\n' >&2
    if [ "$got_line" -ne 0 ] && [ -z "$PIN" ]; then
        fail "no PIN read: the input ended"
    fi
}

# Runs the tool with these options, then --pin-stdin when a PIN was given, then the device.
# The PIN goes through a pipe from the shell's own printf, never into an argument list.
run_with_pin() {
    if [ -n "$PIN" ]; then
        printf '%s\n' "$PIN" | "$TOOL" "$@" --pin-stdin "$DEVICE"
    else
        "$TOOL" "$@" "$DEVICE"
    fi
}

show_passkeys() {
    parties=$(run_with_pin -L -r) || fail "listing the relying parties failed (status $?)" "$?"
    found=0
    while IFS= read -r line <&3; do
        case $line in
            *"= "?*) ;;
            *) continue ;;
        esac
        party=${line#*= }
        found=1
        printf 'Relying party: %s\n' "$party"
        credentials=$(run_with_pin -L -k "$party") ||
            fail "listing the passkeys of $party failed (status $?)" "$?"
        [ -z "$credentials" ] || printf '%s\n' "$credentials" | sed 's/^/  /'
    done 3<<EOF
$parties
EOF
    [ "$found" -eq 1 ] || echo "No passkeys on this key."
}

show_fingerprints() {
    templates=$(run_with_pin -L -e) || fail "no fingerprints listed (fido2-korvex exited with status $?)" "$?"
    if [ -z "$templates" ]; then
        echo "No fingerprints enrolled."
    else
        printf '%s\n' "$templates"
    fi
}

choose_action() {
    [ -z "$ACTION" ] || usage_error "choose one of $ACTION and $1"
    ACTION=$1
}

ACTION=
NUMBER=
HAVE_NUMBER=0
SETTING=
RPIDS=
while [ $# -gt 0 ]; do
    case $1 in
        -help | -h | --help | --version | -list | -info | -storage | -passkeys | -fingerprints | -changePIN | -reset \
            | -forcePINChange)
            choose_action "$1"
            ;;
        -alwaysUV)
            choose_action "$1"
            [ $# -ge 2 ] || usage_error "-alwaysUV needs on or off"
            case $2 in
                on | off) SETTING=$2 ;;
                *) usage_error "-alwaysUV needs on or off, not: $2" ;;
            esac
            shift
            ;;
        -minPINLength)
            choose_action "$1"
            [ $# -ge 2 ] || usage_error "-minPINLength needs a length"
            case $2 in
                "" | *[!0-9]*) usage_error "-minPINLength needs a number, not: $2" ;;
            esac
            SETTING=$2
            shift
            ;;
        -rp)
            [ $# -ge 2 ] && [ -n "$2" ] || usage_error "-rp needs relying party IDs"
            [ -z "$RPIDS" ] || usage_error "-rp given twice"
            RPIDS=$2
            shift
            ;;
        -device)
            [ $# -ge 2 ] || usage_error "-device needs a number"
            [ "$HAVE_NUMBER" -eq 0 ] || usage_error "-device given twice"
            NUMBER=$2
            HAVE_NUMBER=1
            shift
            ;;
        *) usage_error "unknown option: $1" ;;
    esac
    shift
done

case $ACTION in
    "") usage >&2; exit 2 ;;
    -help | -h | --help) usage; exit 0 ;;
    --version) printf '%s %s\n' "$PROG" "$VERSION"; exit 0 ;;
    -list) [ "$HAVE_NUMBER" -eq 0 ] || usage_error "-list takes no -device" ;;
esac
case $ACTION in
    -help | -minPINLength) ;;
    *) [ -z "$RPIDS" ] || usage_error "-rp goes only with -minPINLength" ;;
esac
case $ACTION in
    -help | -list) ;;
    *)
        [ "$HAVE_NUMBER" -eq 1 ] || usage_error "$ACTION needs -device N"
        case $NUMBER in
            "" | *[!0-9]*) usage_error "-device needs a number, not: $NUMBER" ;;
        esac
        ;;
esac

HERE=$(script_dir) || fail "cannot find the directory of $0"
TOOL=$(find_tool) || fail "fido2-korvex not found beside $HERE or in its application package"
KEYS=$(list_keys) || exit $?

if [ "$ACTION" = -list ]; then
    if [ -z "$KEYS" ]; then
        echo "No devices found."
    else
        printf '%s\n' "$KEYS" | awk -F '\t' '{ printf "Device [%d] : %s\n", $1, $3 }'
    fi
    exit 0
fi

DEVICE=$(printf '%s\n' "$KEYS" | awk -F '\t' -v n="$NUMBER" '$1 == n + 0 { print $2; exit }')
[ -n "$DEVICE" ] || fail "no device $NUMBER attached (keymoss -list shows the attached keys)"

case $ACTION in
    -changePIN) exec "$TOOL" -C "$DEVICE" ;;
    -reset) exec "$TOOL" -R "$DEVICE" ;;
esac

read_pin
case $ACTION in
    -info) run_with_pin -I ;;
    -storage) run_with_pin -I -c ;;
    -passkeys) show_passkeys ;;
    -fingerprints) show_fingerprints ;;
    -alwaysUV) run_with_pin -S -u "$SETTING" ;;
    -minPINLength)
        if [ -n "$RPIDS" ]; then
            run_with_pin -S -l "$SETTING" -r "$RPIDS"
        else
            run_with_pin -S -l "$SETTING"
        fi
        ;;
    -forcePINChange) run_with_pin -S -f ;;
esac
