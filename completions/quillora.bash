# bash completion for quillora and quillora-desktop

_quillora_interfaces()
{
    local dev
    for dev in /sys/class/net/*; do
        [ -e "$dev" ] && printf '%s\n' "${dev##*/}"
    done
}

_quillora()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    local common="--interface --dnssd --port --help --version"
    local command="" i
    local -a options

    # A value given inline: --dnssd=em<TAB> (bash splits words at "=")
    if [[ $prev == = && $COMP_CWORD -ge 2 ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    elif [[ $cur == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD-1]}
        cur=""
    elif [[ $cur == --*=* ]]; then
        prev=${cur%%=*}
        cur=${cur#*=}
    fi

    case $prev in
        --interface)
            mapfile -t COMPREPLY < <(compgen -W "$(_quillora_interfaces)" -- "$cur")
            return ;;
        --dnssd)
            mapfile -t COMPREPLY < <(compgen -W "auto system embedded" -- "$cur")
            return ;;
        --port | --wait | --name | --to | --text | --forget)
            COMPREPLY=()
            return ;;
    esac

    if [[ ${COMP_WORDS[0]##*/} == quillora ]]; then
        for ((i = 1; i < COMP_CWORD; i++)); do
            case ${COMP_WORDS[i]} in
                serve | peers | send | connect | devices | doctor | offers | accept | reject | verify | identity) command=${COMP_WORDS[i]}; break ;;
                --interface | --dnssd | --port) ((i++)) ;;
            esac
        done
    else
        command=desktop
    fi

    case $command in
        serve) options=(--name --auto-accept --auto-accept=any --json $common) ;;
        peers) options=(--wait --json $common) ;;
        send) options=(--to --wait --text --choose-device --json $common --) ;;
        connect | doctor | offers) options=(--json $common) ;;
        accept | reject) options=($common) ;;
        devices) options=(--forget --json $common) ;;
        verify) options=(--answer --wait --json $common) ;;
        identity) options=(--reset --yes --json $common) ;;
        *) options=($common) ;;
    esac

    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "${options[*]}" -- "$cur")
    elif [[ $command == send ]]; then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    elif [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "serve peers send connect devices doctor offers accept reject verify identity" -- "$cur")
    fi
}

complete -F _quillora quillora quillora-desktop
