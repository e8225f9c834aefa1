#!/bin/sh
# keymoss: the command line over fido2-korvex, the companion tool inside the keymoss application.

PROG=keymoss
VERSION=0.2.1
TAB=$(printf '\t')

usage() {
    cat <<'EOF'
Usage: keymoss -help
       keymoss --version
       keymoss -list
       keymoss -info -device N
       keymoss -storage -device N
       keymoss -passkeys -device N
       keymoss -inventory [-csv]
       keymoss -compare -device N -device M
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
  -inventory     list the passkeys on every attached key, one row each: the
                 key's label, relying party, credential ID and user, separated
                 by tabs under a heading row
  -csv           with -inventory: the same rows as CSV (RFC 4180, UTF-8); a
                 label, relying party or user that begins with =, +, - or @
                 gets a leading single quote, so a spreadsheet shows it as text
  -compare       the relying parties and users that only one of two keys holds,
                 then those both hold
  -fingerprints  list the fingerprints enrolled on a key
  -changePIN     change or set a key's PIN (the tool asks for the PINs)
  -reset         erase every passkey and fingerprint on a key, and its PIN
                 (asks to type "reset", then to unplug the key, plug it in
                 again and touch it: a key accepts a reset only in its
                 first seconds after being plugged in)
  -alwaysUV      turn on or off the key's demand for a PIN or fingerprint
                 on every use
  -minPINLength  raise the key's minimum PIN length to L characters
  -rp            with -minPINLength: the sites (relying party IDs, separated
                 by commas) that may read that minimum
  -forcePINChange  make the key ask for a new PIN before it takes the PIN again
  -device N      the key's number, as -list shows it (-compare takes two)

-info, -storage, -passkeys, -fingerprints, -alwaysUV, -minPINLength and
-forcePINChange ask for the key's PIN without showing it; press Enter alone,
or type 0000, for a key without a PIN. -inventory and -compare ask once for each key,
naming it.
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

# Asks for the PIN with echo off when the input is a terminal; empty means none, and so does 0000,
# as in the window: it never goes to the key, where it would cost a retry.
# With an argument, the prompt names that key.
read_pin() {
    if [ $# -gt 0 ]; then
        printf 'PIN for %s (Enter for none): ' "$1" >&2
    else
        printf 'PIN (Enter for none): ' >&2
    fi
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
    if [ "$PIN" = 0000 ]; then
        PIN=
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

# Lists the relying parties of DEVICE, then each one's passkeys, and calls $1 with the party
# and its listing (the tool's lines) for each. Ends the shell it runs in when a listing fails.
for_each_party() {
    parties=$(run_with_pin -L -r) || fail "listing the relying parties failed (status $?)" "$?"
    while IFS= read -r line <&3; do
        case $line in
            *"= "?*) ;;
            *) continue ;;
        esac
        party=${line#*= }
        credentials=$(run_with_pin -L -k "$party") ||
            fail "listing the passkeys of $party failed (status $?)" "$?"
        "$1" "$party" "$credentials"
    done 3<<EOF
$parties
EOF
}

print_party() {
    found=1
    printf 'Relying party: %s\n' "$1"
    [ -z "$2" ] || printf '%s\n' "$2" | sed 's/^/  /'
}

show_passkeys() {
    found=0
    for_each_party print_party
    [ "$found" -eq 1 ] || echo "No passkeys on this key."
}

# One line per passkey of a party: relying party, tab, credential ID, tab, user ("" for none).
# A listing line is "NN: ID USER"; the user is the rest of the line after one space.
party_rows() {
    [ -z "$2" ] || printf '%s\n' "$2" | PARTY=$1 awk '
        NF >= 2 {
            user = ""
            if (match($0, /^[^ ]+ [^ ]+ /))
                user = substr($0, RLENGTH + 1)
            if (user == "(null)")
                user = ""
            printf "%s\t%s\t%s\n", ENVIRON["PARTY"], $2, user
        }'
}

# The label -list shows for key number $1.
key_label() {
    printf '%s\n' "$KEYS" | awk -F '\t' -v n="$1" '$1 == n + 0 { printf "Device [%d] : %s\n", $1, $3; exit }'
}

# Rows of device label, relying party, credential ID and user for every attached key; a key
# whose passkeys cannot be listed is left out, said on standard error, and makes the status 1.
show_inventory() {
    status=0
    if [ "$CSV" -eq 1 ]; then
        printf 'Device,Relying party,Credential ID,User\r\n'
    else
        printf 'Device\tRelying party\tCredential ID\tUser\n'
    fi
    [ -n "$KEYS" ] || echo "No devices found." >&2
    while IFS=$TAB read -r number DEVICE description <&3; do
        [ -n "$number" ] || continue
        label="Device [$number] : $description"
        read_pin "$label"
        if rows=$(for_each_party party_rows </dev/null); then
            [ -z "$rows" ] || printf '%s\n' "$rows" | LABEL=$label awk -F '\t' -v csv="$CSV" '
                function field(text) {
                    if (text ~ /[",\r\n]/) {
                        gsub(/"/, "\"\"", text)
                        text = "\"" text "\""
                    }
                    return text
                }
                # A text a spreadsheet would take for a formula gets a leading single quote.
                function text_field(text) {
                    if (text ~ /^[-=+@\t\r]/)
                        text = "\047" text
                    return field(text)
                }
                {
                    if (csv)
                        printf "%s,%s,%s,%s\r\n", text_field(ENVIRON["LABEL"]), text_field($1), field($2), text_field($3)
                    else
                        printf "%s\t%s\t%s\t%s\n", ENVIRON["LABEL"], $1, $2, $3
                }'
        else
            printf '%s: %s: left out, its passkeys could not be listed\n' "$PROG" "$label" >&2
            status=1
        fi
    done 3<<EOF
$KEYS
EOF
    PIN=
    return "$status"
}

# The relying party and user pairs of key number $1, sorted, each once: party, tab, user.
key_pairs() {
    DEVICE=$(device_of "$1")
    read_pin "$2"
    rows=$(for_each_party party_rows </dev/null) || exit $?
    PIN=
    [ -z "$rows" ] || printf '%s\n' "$rows" | awk -F '\t' '{ printf "%s\t%s\n", $1, $3 }' | LC_ALL=C sort -u
}

# What only the first key holds, what only the second holds, then what both hold.
show_comparison() {
    first_label=$(key_label "$NUMBER")
    second_label=$(key_label "$NUMBER2")
    first=$(key_pairs "$NUMBER" "$first_label") || fail "$first_label: its passkeys could not be listed"
    second=$(key_pairs "$NUMBER2" "$second_label") || fail "$second_label: its passkeys could not be listed"
    {
        [ -z "$first" ] || printf '%s\n' "$first" | awk '{ print "1\t" $0 }'
        [ -z "$second" ] || printf '%s\n' "$second" | awk '{ print "2\t" $0 }'
    } | FIRST="Only on $first_label:" SECOND="Only on $second_label:" awk -F '\t' '
        { pair = $2 "\t" $3; held[pair] += $1; if (!(pair in order)) { order[pair] = ++count; pairs[count] = pair } }
        function section(title, which,    i, shown, p, user) {
            print title
            for (i = 1; i <= count; i++) {
                p = pairs[i]
                if (held[p] != which)
                    continue
                split(p, part, "\t")
                user = part[2] == "" ? "(no user name)" : part[2]
                printf "  %s\t%s\n", part[1], user
                shown = 1
            }
            if (!shown)
                print "  (none)"
        }
        END { section(ENVIRON["FIRST"], 1); section(ENVIRON["SECOND"], 2); section("On both keys:", 3) }'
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
NUMBER2=
HAVE_NUMBER=0
CSV=0
SETTING=
RPIDS=
while [ $# -gt 0 ]; do
    case $1 in
        -help | -h | --help | --version | -list | -info | -storage | -passkeys | -fingerprints | -changePIN | -reset \
            | -forcePINChange | -inventory | -compare)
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
        -csv) CSV=1 ;;
        -device)
            [ $# -ge 2 ] || usage_error "-device needs a number"
            [ "$HAVE_NUMBER" -lt 2 ] || usage_error "-device given three times"
            if [ "$HAVE_NUMBER" -eq 0 ]; then NUMBER=$2; else NUMBER2=$2; fi
            HAVE_NUMBER=$((HAVE_NUMBER + 1))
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
    -list | -inventory) [ "$HAVE_NUMBER" -eq 0 ] || usage_error "$ACTION takes no -device" ;;
esac
case $ACTION in
    -help | -inventory) ;;
    *) [ "$CSV" -eq 0 ] || usage_error "-csv goes only with -inventory" ;;
esac
case $ACTION in
    -help | -minPINLength) ;;
    *) [ -z "$RPIDS" ] || usage_error "-rp goes only with -minPINLength" ;;
esac
check_number() {
    case $1 in
        "" | *[!0-9]*) usage_error "-device needs a number, not: $1" ;;
    esac
}
case $ACTION in
    -help | -list | -inventory) ;;
    -compare)
        [ "$HAVE_NUMBER" -eq 2 ] || usage_error "-compare needs -device N -device M"
        check_number "$NUMBER"
        check_number "$NUMBER2"
        ;;
    *)
        [ "$HAVE_NUMBER" -le 1 ] || usage_error "-device given twice"
        [ "$HAVE_NUMBER" -eq 1 ] || usage_error "$ACTION needs -device N"
        check_number "$NUMBER"
        ;;
esac

HERE=$(script_dir) || fail "cannot find the directory of $0"
TOOL=$(find_tool) || fail "fido2-korvex not found beside $HERE or in its application package"
KEYS=$(list_keys) || exit $?

device_of() {
    printf '%s\n' "$KEYS" | awk -F '\t' -v n="$1" '$1 == n + 0 { print $2; exit }'
}

case $ACTION in
    -inventory) show_inventory; exit $? ;;
    -compare)
        [ -n "$(device_of "$NUMBER")" ] || fail "no device $NUMBER attached (keymoss -list shows the attached keys)"
        [ -n "$(device_of "$NUMBER2")" ] || fail "no device $NUMBER2 attached (keymoss -list shows the attached keys)"
        [ "$(device_of "$NUMBER")" != "$(device_of "$NUMBER2")" ] || usage_error "-compare needs two different keys"
        show_comparison
        exit $?
        ;;
esac

if [ "$ACTION" = -list ]; then
    if [ -z "$KEYS" ]; then
        echo "No devices found."
    else
        printf '%s\n' "$KEYS" | awk -F '\t' '{ printf "Device [%d] : %s\n", $1, $3 }'
    fi
    exit 0
fi

DEVICE=$(device_of "$NUMBER")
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
