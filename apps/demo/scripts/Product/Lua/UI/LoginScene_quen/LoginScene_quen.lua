-- The login window's script.
local LoginScene = {}

function LoginScene.OnOpen(controller, args)
  print(("[LoginScene_quen] OnOpen: %d argument(s): %s"):format(#args, tostring(args[1])))
end

return LoginScene
