# fish completion for quillora and quillora-desktop

function __quillora_interfaces
    for dev in /sys/class/net/*
        basename $dev
    end
end

set -l commands serve peers send connect devices doctor offers accept reject verify identity

for program in quillora quillora-desktop
    complete -c $program -l interface -x -a '(__quillora_interfaces)' -d 'Use only this network interface'
    complete -c $program -l dnssd -x -a 'auto system embedded' -d 'mDNS responder'
    complete -c $program -l port -x -d 'Listen on this TCP port'
    complete -c $program -s h -l help -d 'Show the help'
    complete -c $program -l version -d 'Show the version'
end
complete -c quillora-desktop -f

complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a serve -d 'Run the transfer service until interrupted'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a peers -d 'List the nearby devices'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a send -d 'Send files and texts'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a connect -d 'Connect to a device by address'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a devices -d 'List or forget remembered devices'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a doctor -d 'Check why devices may not see each other'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a offers -d 'List the files waiting for an answer'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a accept -d 'Receive offered files or batches'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a reject -d 'Decline offered files or batches'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a verify -d 'Verify a device with a typed code'
complete -c quillora -f -n "not __fish_seen_subcommand_from $commands" -a identity -d "Show or replace this device's key"
complete -c quillora -n "__fish_seen_subcommand_from serve" -l name -x -d 'Device name shown to others'
complete -c quillora -n "__fish_seen_subcommand_from serve" -l auto-accept -a 'verified any' -d 'Accept offered files at once (verified devices, or any)'
complete -c quillora -n "__fish_seen_subcommand_from serve peers send connect devices doctor offers verify identity" -l json -d 'Print JSON lines'
complete -c quillora -n "__fish_seen_subcommand_from devices" -l forget -x -d 'Forget this remembered device'
complete -c quillora -n "__fish_seen_subcommand_from verify" -l answer -d "Show this device's code for a check another device starts"
complete -c quillora -n "__fish_seen_subcommand_from identity" -l reset -d "Replace this device's key"
complete -c quillora -n "__fish_seen_subcommand_from identity" -l yes -d 'Replace it without asking'
complete -c quillora -n "__fish_seen_subcommand_from peers send verify" -l wait -x -d 'Seconds to look for devices'
complete -c quillora -n "__fish_seen_subcommand_from send" -l to -x -d 'Send only to this device (id or name)'
complete -c quillora -n "__fish_seen_subcommand_from send" -l text -x -d 'Send this text'
complete -c quillora -n "__fish_seen_subcommand_from send" -l choose-device -d 'Let the running desktop app ask for the device'
complete -c quillora -n "not __fish_seen_subcommand_from send" -f
